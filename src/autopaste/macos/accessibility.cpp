/*
 * Queries the Accessibility permission through a table of system calls, which the overloads
 * without a parameter take from the platform layer.
 */
#include "autopaste/macos/accessibility.hpp"

namespace pixlatch::autopaste::macos {

bool ax_is_trusted() { return ax_is_trusted(platform::system_mac_input_calls()); }

bool ax_is_trusted(const platform::MacInputCalls& calls) { return calls.ax_is_process_trusted(); }

bool ax_prompt_trust() { return ax_prompt_trust(platform::system_mac_input_calls()); }

bool ax_prompt_trust(const platform::MacInputCalls& calls) {
  // No callbacks: the dictionary must neither retain nor release the two
  // process-wide constants.
  const void* keys[] = {platform::kAXTrustedCheckOptionPrompt};
  const void* values[] = {platform::kCFBooleanTrue};
  platform::CFDictionaryRef options =
      calls.cf_dictionary_create(platform::kCFAllocatorDefault, keys, values, 1, nullptr, nullptr);
  // Without the dictionary the prompt cannot be requested, so the plain query still supplies the
  // status.
  if (options == nullptr) return calls.ax_is_process_trusted();
  const bool trusted = calls.ax_is_process_trusted_with_options(options);
  // The create call made this function the owner, so it releases the dictionary once the query is
  // done.
  calls.cf_release(options);
  return trusted;
}

}  // namespace pixlatch::autopaste::macos
