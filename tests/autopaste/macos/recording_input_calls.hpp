/*
 * Builds a table of input calls that write a line of text to one shared list and take their
 * results from the public fields. An object handed out is entered in a map under a short name;
 * later calls turn it back into that name, and a release removes it. A test sets the fields,
 * passes calls_table() to the code under test, and then compares calls and checks that
 * live_objects() is zero.
 */
#pragma once

// Input calls that record what they are asked, in order, and hand out real
// (empty) objects of the platform layer, so that ASan and LSan catch an
// object released twice or never.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/macos_input.hpp"

namespace pixlatch::test_support {

class RecordingInputCalls {
 public:
  // Which creations give null.
  bool source_fails = false;
  bool key_down_fails = false;
  bool key_up_fails = false;
  bool dictionary_fails = false;
  bool trusted = false;               // what the plain query answers
  bool trusted_with_options = true;   // what the query with options answers

  // Tests compare this list as a whole, so a changed wording or an additional entry below has to
  // be matched in them.
  std::vector<std::string> calls;

  // The callables capture this, so the recorder must outlive the table and stay where it is. They
  // read the fields when called, so a field set after the table was built still counts. The sleep
  // entry only logs its duration and costs the tests no time.
  platform::MacInputCalls calls_table() {
    using namespace platform;
    // Designated initialisers have to follow the order in which MacInputCalls declares its
    // members.
    return MacInputCalls{
        .ax_is_process_trusted =
            [this] {
              calls.push_back("trusted?");
              return trusted;
            },
        .ax_is_process_trusted_with_options =
            [this](CFDictionaryRef options) {
              calls.push_back("trusted? with " + name_of(options));
              return trusted_with_options;
            },
        .cf_dictionary_create =
            [this](CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
                   const void* key_callbacks, const void* value_callbacks) -> CFDictionaryRef {
              // Unexpected arguments do not fail here; they change the logged text, and the test's
              // comparison fails. The count is checked before keys[0] and values[0] are read.
              const bool as_expected = allocator == kCFAllocatorDefault && count == 1 &&
                                       keys[0] == kAXTrustedCheckOptionPrompt && values[0] == kCFBooleanTrue &&
                                       key_callbacks == nullptr && value_callbacks == nullptr;
              calls.push_back(as_expected ? "create options {prompt: true}" : "create options (unexpected)");
              // The attempt is already logged, so a failed creation appears in the list as well.
              return dictionary_fails ? nullptr : make("options");
            },
        .cf_release =
            [this](CFTypeRef object) {
              // The name must be read before it is erased. It is erased before the object goes, so
              // that a new object at the same address cannot inherit it. A second release of the
              // same object logs "release (unknown)" and reaches CFRelease again, where ASan can
              // catch it.
              calls.push_back("release " + name_of(object));
              names_.erase(object);
              CFRelease(object);
            },
        .cg_event_source_create =
            [this](CGEventSourceStateID state) -> CGEventSourceRef {
              calls.push_back("create source state " + std::to_string(state));
              return source_fails ? nullptr : make("source");
            },
        .cg_event_create_keyboard_event =
            [this](CGEventSourceRef source, CGKeyCode key, bool key_down) -> CGEventRef {
              // The source is part of the text, so an event made without the recorder's source
              // reads "of (unknown)".
              calls.push_back(std::string("create ") + (key_down ? "down" : "up") + " key " + std::to_string(key) +
                              " of " + name_of(source));
              const bool fails = key_down ? key_down_fails : key_up_fails;
              return fails ? nullptr : make(key_down ? "down" : "up");
            },
        .cg_event_set_flags =
            [this](CGEventRef event, CGEventFlags flags) {
              char hex[32];
              // The cast fits the argument to %llx whatever integer type CGEventFlags is. A flag
              // value of 1048576 is logged as 0x100000.
              std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(flags));
              calls.push_back("flags " + name_of(event) + " " + hex);
            },
        .cg_event_post =
            [this](CGEventTapLocation tap, CGEventRef event) {
              calls.push_back("post " + name_of(event) + " at tap " + std::to_string(tap));
            },
        .sleep = [this](std::chrono::milliseconds pause) { calls.push_back("sleep " + std::to_string(pause.count())); },
    };
  }

  // Objects handed out and not yet released.
  std::size_t live_objects() const { return names_.size(); }

 private:
  // Sources, events and options are the same kind of object here, an empty dictionary; only the
  // name tells them apart. The count passed is 0, and the array has one null element because C++
  // has no arrays of length zero.
  platform::CFTypeRef make(std::string name) {
    const void* none[1] = {nullptr};
    platform::CFTypeRef object = platform::CFDictionaryCreate(platform::kCFAllocatorDefault, none, none, 0, nullptr, nullptr);
    names_[object] = std::move(name);
    return object;
  }

  // Objects already released, or never made here, have no entry. They read as "(unknown)" and make
  // the comparison fail without stopping the run.
  std::string name_of(platform::CFTypeRef object) const {
    auto found = names_.find(object);
    return found == names_.end() ? "(unknown)" : found->second;
  }

  // Keyed by address, which is unique among live objects. live_objects() reports the size, so
  // entries may be added only in make and removed only on release.
  std::map<platform::CFTypeRef, std::string> names_;
};

}  // namespace pixlatch::test_support
