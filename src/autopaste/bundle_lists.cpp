/*
 * Scans the list entry by entry, so "com.apple.Finder" matches "com.apple.finder" but a longer
 * "com.apple.finder.extra" does not.
 */
#include "autopaste/bundle_lists.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace pixlatch::autopaste {

bool is_on_bundle_list(std::string_view bundle_id, std::span<const std::string_view> list) {
  if (bundle_id.empty()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view entry) { return equals_ignoring_ascii_case(bundle_id, entry); });
}

}  // namespace pixlatch::autopaste
