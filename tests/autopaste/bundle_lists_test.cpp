/*
 * Checks which bundle identifiers belong to the skip list and which to the terminal list, and
 * where a few entries stand. A case carries one identifier with the expected answer for both
 * lists, so it also shows that a member of one list is absent from the other. A separate test pins
 * positions, which the membership cases cannot see.
 */
#include "autopaste/bundle_lists.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pixlatch::autopaste {
namespace {

struct MembershipCase {
  std::string bundle_id;
  bool skipped;
  bool terminal;
};

// GoogleTest calls this when it reports a parameter. The quotes make blanks visible, as in '
// com.apple.finder'.
void PrintTo(const MembershipCase& c, std::ostream* out) { *out << "'" << c.bundle_id << "'"; }

class BundleListMembership : public ::testing::TestWithParam<MembershipCase> {};

TEST_P(BundleListMembership, MatchesWholeIdentifiersIgnoringAsciiCase) {
  const MembershipCase& c = GetParam();
  EXPECT_EQ(is_on_bundle_list(c.bundle_id, PASTE_SKIP_BUNDLE_IDS), c.skipped);
  EXPECT_EQ(is_on_bundle_list(c.bundle_id, TERMINAL_BUNDLE_IDS), c.terminal);
}

// Without a name generator the cases are numbered from 0, since dots and blanks are not allowed in
// test names; a case inserted in the middle renumbers those after it. Blanks around an identifier
// count as part of it, and "com.apple.preview" matches the stored "com.apple.Preview" only through
// case folding.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleListMembership,
    ::testing::Values(MembershipCase{"com.apple.finder", true, false}, MembershipCase{"COM.APPLE.FINDER", true, false},
                      MembershipCase{"app.pixlatch.desktop", true, false},
                      MembershipCase{"app.glintway.desktop", true, false},
                      MembershipCase{"com.apple.preview", true, false},
                      MembershipCase{"com.apple.Terminal", false, true},
                      MembershipCase{"COM.APPLE.TERMINAL", false, true},
                      MembershipCase{"com.mitchellh.ghostty", false, true},
                      MembershipCase{"net.kovidgoyal.kitty", false, true},
                      MembershipCase{"co.zeit.hyper", false, true},
                      // Prefixes, extensions and near-misses are not members.
                      MembershipCase{"com.apple.Terminal.helper", false, false},
                      MembershipCase{"com.apple.Termina", false, false},
                      MembershipCase{" com.apple.finder", false, false},
                      MembershipCase{"com.apple.finder ", false, false},
                      MembershipCase{"dev.warp.Warp-Stable", false, true},
                      MembershipCase{"dev.warp.Warp_Stable", false, false},
                      // Only ASCII letters fold: a capital I with dot above (U+0130) is not "i".
                      MembershipCase{"com.googlecode.\xC4\xB0term2", false, false},
                      MembershipCase{"", false, false}));

// Pins both ends of the skip list and two neighbours of the terminal list. An entry added ahead of
// index 3 moves them and fails here.
TEST(BundleLists, KeepTheirEntriesInOrder) {
  EXPECT_EQ(PASTE_SKIP_BUNDLE_IDS.front(), "app.pixlatch.desktop");
  EXPECT_EQ(PASTE_SKIP_BUNDLE_IDS.back(), "com.apple.Preview");
  EXPECT_EQ(TERMINAL_BUNDLE_IDS[3], "com.mitchellh.ghostty");
  EXPECT_EQ(TERMINAL_BUNDLE_IDS[4], "net.kovidgoyal.kitty");
}

}  // namespace
}  // namespace pixlatch::autopaste
