#pragma once

// The macOS calls that synthetic input needs (Accessibility trust, Core
// Foundation objects, Quartz keyboard events), offered under their own names
// with the meaning the paste code relies on, over X11 and XTest:
//
// - "trusted" means that synthetic input can be sent: an X display can be
//   opened and has the XTEST extension; the prompting variant answers the
//   same and shows nothing;
// - an event source is a connection of its own to the X display;
// - a keyboard event carries a virtual key and its modifier flags; virtual
//   key 9 is the V key. Posting sends it with XTest: the Command flag becomes
//   Control (the paste chord of desktop applications), the Control flag
//   becomes Control+Shift (the paste chord of terminals); the modifier goes
//   down with the key-down event and up after the key-up event.
//
// Every object is reference-counted, starts with one reference and is freed
// by the last CFRelease. Nothing is shared between calls, so any thread may
// use these calls; one object must not be used by two threads at once.

#include <chrono>
#include <cstdint>
#include <functional>

namespace pixlatch::platform {

class CFObject;  // the one object type behind every reference below

using CFTypeRef = const CFObject*;
using CFDictionaryRef = const CFObject*;
using CFStringRef = const CFObject*;
using CFBooleanRef = const CFObject*;
using CGEventSourceRef = const CFObject*;
using CGEventRef = const CFObject*;
using CFAllocatorRef = const void*;
using CFIndex = long;

using CGEventSourceStateID = std::int32_t;
using CGEventTapLocation = std::uint32_t;
using CGEventFlags = std::uint64_t;
using CGKeyCode = std::uint16_t;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGKeyCode kVK_ANSI_V = 9;

// Constants that live for the whole process; CFRelease leaves them alone.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFStringRef kAXTrustedCheckOptionPrompt;

// Whether synthetic input can be sent. Opens and closes a display connection
// (about a millisecond on a local display); never blocks for the user.
bool AXIsProcessTrusted();

// The same answer as AXIsProcessTrusted; `options` is only read.
bool AXIsProcessTrustedWithOptions(CFDictionaryRef options);

// A dictionary of `count` key/value pairs. The callbacks are accepted for the
// signature's sake and never used: the dictionary neither retains nor
// releases its keys and values. Null when `count` is negative or the arrays
// are missing, or when memory runs out.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const void* key_callbacks, const void* value_callbacks);

// Drops one reference; the last one frees the object. Null is ignored.
void CFRelease(CFTypeRef object);

// A new connection to the X display named by DISPLAY; null when none can be
// opened or it lacks XTEST. Blocks for the connection's set-up.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);

// A key event of `source` (which it keeps a reference to) with no flags.
// Null when the source is null, the key is not one this layer knows (only
// kVK_ANSI_V), or the keyboard layout of the source's display has no key for
// it (a layout without a Latin V).
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key, bool key_down);

// Replaces the event's flags.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);

// Sends the event to the display and waits until the display has taken it.
// Reports nothing: an X error on the way is caught and dropped.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// The calls above as one replaceable set, so that the code that uses them can
// be driven by recording fakes. `sleep` belongs here because the keystroke's
// pause between its two events is part of what a test checks.
struct MacInputCalls {
  std::function<bool()> ax_is_process_trusted;
  std::function<bool(CFDictionaryRef)> ax_is_process_trusted_with_options;
  std::function<CFDictionaryRef(CFAllocatorRef, const void**, const void**, CFIndex, const void*, const void*)>
      cf_dictionary_create;
  std::function<void(CFTypeRef)> cf_release;
  std::function<CGEventSourceRef(CGEventSourceStateID)> cg_event_source_create;
  std::function<CGEventRef(CGEventSourceRef, CGKeyCode, bool)> cg_event_create_keyboard_event;
  std::function<void(CGEventRef, CGEventFlags)> cg_event_set_flags;
  std::function<void(CGEventTapLocation, CGEventRef)> cg_event_post;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The functions above, and sleeping on the calling thread.
const MacInputCalls& system_mac_input_calls();

}  // namespace pixlatch::platform
