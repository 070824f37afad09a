/*
 * Sends paste keystrokes to an X server through XTest, behind reference-counted objects. An event
 * source owns one display connection, and a keyboard event keeps a reference to its source, so the
 * connection closes only after the source and the events made from it have been released. Creating
 * an event looks up keycodes on that connection, its flags then choose the modifiers, and posting
 * sends the key changes. A key-down event needs a key-up event with the same flags after it, or
 * keys stay pressed.
 */
#include "platform/macos_input.hpp"

#include <atomic>
#include <new>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlibint.h (for the per-connection error hook) defines min and max.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef min
#undef max

namespace pixlatch::platform {

class CFObject {
 public:
  // Objects with process lifetime ignore retain and release, because the static constants below
  // must never reach delete.
  enum class Lifetime { counted, process };

  explicit CFObject(Lifetime lifetime = Lifetime::counted) : lifetime_(lifetime) {}
  // Virtual because release() deletes derived objects through this base, and because the
  // dynamic_casts below need a polymorphic type.
  virtual ~CFObject() = default;
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;

  void retain() const {
    // Relaxed order is enough here: the caller already holds a reference, so the object cannot go
    // away meanwhile.
    if (lifetime_ == Lifetime::counted) references_.fetch_add(1, std::memory_order_relaxed);
  }
  void release() const {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release order lets the deleting thread see what other threads wrote before they
    // released theirs.
    if (lifetime_ == Lifetime::counted && references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  Lifetime lifetime_;
  mutable std::atomic<long> references_{1};
};

namespace {

class Constant final : public CFObject {
 public:
  Constant() : CFObject(Lifetime::process) {}
};

class Dictionary final : public CFObject {
 public:
  std::vector<std::pair<const void*, const void*>> entries;
};

// Errors on one of our own connections are dropped instead of reaching the
// process-wide X error handler, whose default ends the process (XTest answers
// an unknown keycode with BadValue). The hook is per connection, so GDK's
// handler for its own connection on the main thread is never swapped out.
int drop_x_error(Display*, xError*, XExtCodes*, int* result) {
  *result = 0;
  // True tells Xlib that the error has been dealt with, so it does not go on to the process-wide
  // handler.
  return True;
}

class EventSource final : public CFObject {
 public:
  explicit EventSource(Display* display) : display(display) {
    // Registers a client-side extension record on this connection alone; its number is what the
    // error hook is attached to.
    XExtCodes* codes = XAddExtension(display);
    if (codes != nullptr) XESetError(display, codes->extension, drop_x_error);
  }
  ~EventSource() override { XCloseDisplay(display); }

  Display* const display;
};

class KeyboardEvent final : public CFObject {
 public:
  KeyboardEvent(const EventSource* source, KeyCode key, bool key_down) : source(source), key(key), key_down(key_down) {
    source->retain();
    // Keycodes depend on the layout, so they are looked up on the source's own connection. A
    // keysym without a key gives 0, which fake_key skips.
    control = XKeysymToKeycode(source->display, XK_Control_L);
    shift = XKeysymToKeycode(source->display, XK_Shift_L);
  }
  ~KeyboardEvent() override { source->release(); }

  const EventSource* const source;
  const KeyCode key;
  const bool key_down;
  KeyCode control = 0;
  KeyCode shift = 0;
  // Set through the const references that users hold, as the type promises.
  mutable CGEventFlags flags = 0;
};

const Constant boolean_true;
const Constant trusted_check_option_prompt;

// The caller owns the returned connection and must close it or hand it to an EventSource.
Display* open_display_with_xtest() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return display;
}

// XTest with keycode 0 is an error: a layout may lack Shift or Control.
void fake_key(Display* display, KeyCode key, bool press) {
  // The last argument is a delay, so CurrentTime, which is 0, asks for none.
  if (key != 0) XTestFakeKeyEvent(display, key, press ? True : False, CurrentTime);
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = &boolean_true;
const CFStringRef kAXTrustedCheckOptionPrompt = &trusted_check_option_prompt;

bool AXIsProcessTrusted() {
  Display* display = open_display_with_xtest();
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

bool AXIsProcessTrustedWithOptions(CFDictionaryRef) { return AXIsProcessTrusted(); }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const void*, const void*) {
  // A count of 0 is valid even with null arrays and gives an empty dictionary.
  if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) return nullptr;
  auto* dictionary = new (std::nothrow) Dictionary;
  if (dictionary == nullptr) return nullptr;
  try {
    dictionary->entries.reserve(static_cast<std::size_t>(count));
    for (CFIndex i = 0; i < count; ++i) dictionary->entries.emplace_back(keys[i], values[i]);
  } catch (const std::bad_alloc&) {
    delete dictionary;
    return nullptr;
  }
  return dictionary;
}

void CFRelease(CFTypeRef object) {
  if (object != nullptr) object->release();
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID) {
  Display* display = open_display_with_xtest();
  if (display == nullptr) return nullptr;
  auto* source = new (std::nothrow) EventSource(display);
  // No EventSource exists to own the connection in this case, so it is closed here; otherwise the
  // destructor does it.
  if (source == nullptr) XCloseDisplay(display);
  return source;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key, bool key_down) {
  // The cast gives null both for a null reference and for an object of another type, such as a
  // dictionary.
  const auto* event_source = dynamic_cast<const EventSource*>(source);
  if (event_source == nullptr || virtual_key != kVK_ANSI_V) return nullptr;
  KeyCode key = XKeysymToKeycode(event_source->display, XK_v);
  if (key == 0) return nullptr;
  // If the allocation fails, the constructor does not run, so no reference to the source is left
  // behind.
  return new (std::nothrow) KeyboardEvent(event_source, key, key_down);
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (const auto* keyboard_event = dynamic_cast<const KeyboardEvent*>(event)) keyboard_event->flags = flags;
}

void CGEventPost(CGEventTapLocation, CGEventRef event) {
  const auto* keyboard_event = dynamic_cast<const KeyboardEvent*>(event);
  if (keyboard_event == nullptr) return;
  // Command (0x100000) alone gives Control+V. Control (0x40000) sets both booleans and gives
  // Control+Shift+V. With neither flag, V is sent bare.
  const bool control = (keyboard_event->flags & (kCGEventFlagMaskCommand | kCGEventFlagMaskControl)) != 0;
  const bool shift = (keyboard_event->flags & kCGEventFlagMaskControl) != 0;
  Display* display = keyboard_event->source->display;
  // Modifiers go down before V and come up after it in reverse order, so V is both pressed and
  // released while they are held.
  if (keyboard_event->key_down) {
    if (control) fake_key(display, keyboard_event->control, true);
    if (shift) fake_key(display, keyboard_event->shift, true);
    fake_key(display, keyboard_event->key, true);
  } else {
    fake_key(display, keyboard_event->key, false);
    if (shift) fake_key(display, keyboard_event->shift, false);
    if (control) fake_key(display, keyboard_event->control, false);
  }
  // A round trip rather than a flush: the events have reached the server
  // (and any error has come back to our hook) before the caller goes on.
  XSync(display, False);
}

const MacInputCalls& system_mac_input_calls() {
  // Built once, on the first call, and shared by later callers; the language makes that
  // initialization thread-safe.
  static const MacInputCalls calls{
      .ax_is_process_trusted = AXIsProcessTrusted,
      .ax_is_process_trusted_with_options = AXIsProcessTrustedWithOptions,
      .cf_dictionary_create = CFDictionaryCreate,
      .cf_release = CFRelease,
      .cg_event_source_create = CGEventSourceCreate,
      .cg_event_create_keyboard_event = CGEventCreateKeyboardEvent,
      .cg_event_set_flags = CGEventSetFlags,
      .cg_event_post = CGEventPost,
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
  return calls;
}

}  // namespace pixlatch::platform
