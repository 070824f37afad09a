/*
 * Checks the plain trust query and the prompting one on a recorder that stands in for the system
 * calls, comparing both the answer and the exact calls made.
 */
#include "autopaste/macos/accessibility.hpp"

#include <gtest/gtest.h>

#include "autopaste/macos/recording_input_calls.hpp"

namespace pixlatch::autopaste::macos {
namespace {

using Calls = std::vector<std::string>;

// Tries both answers, so a constant result cannot pass. A new recorder per round keeps the log to
// one call.
TEST(AxIsTrusted, IsThePlainQuery) {
  for (bool trusted : {false, true}) {
    test_support::RecordingInputCalls recorder;
    recorder.trusted = trusted;
    EXPECT_EQ(ax_is_trusted(recorder.calls_table()), trusted);
    EXPECT_EQ(recorder.calls, Calls{"trusted?"});
  }
}

TEST(AxPromptTrust, QueriesWithThePromptOptionAndReleasesIt) {
  test_support::RecordingInputCalls recorder;
  // The two answers differ on purpose: the result shows which query it came from.
  recorder.trusted = false;
  recorder.trusted_with_options = true;
  EXPECT_TRUE(ax_prompt_trust(recorder.calls_table()));
  // The release has to come after the query, which still reads the options.
  EXPECT_EQ(recorder.calls, (Calls{"create options {prompt: true}", "trusted? with options", "release options"}));
  EXPECT_EQ(recorder.live_objects(), 0u);
}

// When the options cannot be created, the answer must be the plain query's false. Nothing is
// released, since nothing was made.
TEST(AxPromptTrust, FallsBackToThePlainQueryWithoutOptions) {
  test_support::RecordingInputCalls recorder;
  recorder.dictionary_fails = true;
  recorder.trusted = false;
  recorder.trusted_with_options = true;
  EXPECT_FALSE(ax_prompt_trust(recorder.calls_table()));
  EXPECT_EQ(recorder.calls, (Calls{"create options {prompt: true}", "trusted?"}));
}

}  // namespace
}  // namespace pixlatch::autopaste::macos
