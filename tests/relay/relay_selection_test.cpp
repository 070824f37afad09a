/*
 * Checks how a relay is chosen from the configured region mode, the machine's locale and the
 * measured round-trip times. ScriptedProbe replaces the network and locale() replaces the
 * environment, so most cases are table rows that give the answers of each base and state the
 * choice and the exact number of probes. One test leaves the default probe in place and uses two
 * loopback servers to show that the probes overlap. The locale rules are then tested by
 * themselves, at the end against the real process environment.
 */
#include "relay/relay_selection.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace pixlatch::relay {
namespace {

using namespace std::chrono_literals;
using Rtt = std::optional<std::uint64_t>;

// These texts are also the keys of the scripted answers, so a probe called with a trailing slash
// would find no answer and would not be counted.
constexpr char kMainlandBase[] = "https://cn.relay.test:9443";
constexpr char kGlobalBase[] = "https://relay.test";

// Answers per base URL in order (nothing once a base's list is used up) and
// records every call. Shared by the copies that select_relay makes for its thread.
class ScriptedProbe {
 public:
  ScriptedProbe(std::vector<Rtt> mainland, std::vector<Rtt> global) : state_(std::make_shared<State>()) {
    state_->answers[kMainlandBase] = std::move(mainland);
    state_->answers[kGlobalBase] = std::move(global);
  }

  RelayProbe function() const {
    // Captures the shared pointer by value, so each copy of the function takes answers from the
    // same lists and adds to the same record.
    return [state = state_](std::string_view base_url) -> Rtt {
      // The two relays can be probed from different threads at once.
      std::lock_guard lock(state->mutex);
      state->calls.emplace_back(base_url);
      // A base that was never scripted gets an empty list here and so counts as silent.
      std::vector<Rtt>& answers = state->answers[std::string(base_url)];
      if (answers.empty()) return std::nullopt;
      // Copied out before the erase, which would leave a reference pointing at the next answer.
      const Rtt answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }

  int calls_to(const std::string& base_url) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->calls.begin(), state_->calls.end(), base_url));
  }
  // Returns a copy made under the lock, so the caller can read it while probes still run.
  std::vector<std::string> calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<Rtt>> answers;
    std::vector<std::string> calls;
  };
  std::shared_ptr<State> state_;
};

// Both functions capture by value, so the result stays valid after the arguments are gone. Without
// a link argument, the machine appears to have no localtime link.
LocaleInputs locale(std::map<std::string, std::string> environment, std::optional<std::string> link = std::nullopt) {
  return {
      [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
      },
      [link] { return link; },
  };
}

const LocaleInputs kMainlandLocale = locale({{"LANG", "zh_CN.UTF-8"}});
const LocaleInputs kOtherLocale = locale({{"LANG", "en_GB.UTF-8"}, {"TZ", "Europe/London"}});

config::AppConfig config_with_mode(std::string mode) {
  config::AppConfig config;
  config.region_mode = std::move(mode);
  // Configured with trailing slashes: only the trimmed bases are probed and returned.
  config.cn_url = std::string(kMainlandBase) + "/";
  config.global_url = std::string(kGlobalBase) + "///";
  return config;
}

// A fixed mode probes its own relay only and keeps it even when it is silent. Any mode other than
// exactly "cn" or "global" is automatic. When nothing answers, the locale decides: the mainland
// for a mainland locale, the global relay otherwise.
TEST(SelectRelay, ChoosesByModeLocaleAndRoundTripTimes) {
  struct Case {
    const char* name;
    std::string mode;
    bool mainland_locale;
    // One entry for each probe of that base, in order. An empty list means that the base never
    // answers; a leading std::nullopt means that only its first probe fails.
    std::vector<Rtt> mainland_answers;
    std::vector<Rtt> global_answers;
    RelayChoice expected;
    int mainland_probes;
    int global_probes;
  };
  const std::string cn = kMainlandBase;
  const std::string global = kGlobalBase;
  // Against a mainland time of 100 ms, a global time of 60 is not enough to switch and 59 is. In a
  // mainland locale times are not weighed at all: 900 ms wins over 5 because the first probe was
  // answered, and after a failed first probe the second round asks both relays and still prefers
  // the mainland's 300 over 5.
  const std::vector<Case> cases = {
      {"cn mode, mainland down", "cn", false, {}, {20}, {"cn", cn, std::nullopt}, 1, 0},
      {"cn mode, mainland up", "cn", false, {70}, {20}, {"cn", cn, 70}, 1, 0},
      {"global mode, global down", "global", true, {20}, {}, {"global", global, std::nullopt}, 0, 1},
      {"global mode, global up", "global", true, {20}, {90}, {"global", global, 90}, 0, 1},
      {"auto: 100 vs 60 keeps the mainland", "auto", false, {100}, {60}, {"cn", cn, 100}, 1, 1},
      {"auto: 100 vs 59 goes global", "auto", false, {100}, {59}, {"global", global, 59}, 1, 1},
      {"auto: global slower", "auto", false, {30}, {200}, {"cn", cn, 30}, 1, 1},
      {"CN in capitals is automatic", "CN", false, {100}, {59}, {"global", global, 59}, 1, 1},
      {"an unknown mode is automatic", "", false, {100}, {60}, {"cn", cn, 100}, 1, 1},
      {"auto: only the mainland answers", "auto", false, {500}, {}, {"cn", cn, 500}, 1, 1},
      {"auto: only the global relay answers", "auto", false, {}, {45}, {"global", global, 45}, 1, 1},
      {"auto: nothing answers", "auto", false, {}, {}, {"global", global, std::nullopt}, 1, 1},
      {"mainland locale: the first probe settles it", "auto", true, {900}, {5}, {"cn", cn, 900}, 1, 0},
      {"mainland locale: the second probe answers", "auto", true, {std::nullopt, 300}, {5}, {"cn", cn, 300}, 2, 1},
      {"mainland locale: only the global relay answers", "auto", true, {}, {80}, {"global", global, 80}, 2, 1},
      {"mainland locale: nothing answers", "auto", true, {}, {}, {"cn", cn, std::nullopt}, 2, 1},
  };
  for (const Case& c : cases) {
    // A new probe for each case, so the call counts start at zero and no answers are left over.
    const ScriptedProbe probe(c.mainland_answers, c.global_answers);
    RelaySelectionInputs inputs;
    inputs.locale = c.mainland_locale ? kMainlandLocale : kOtherLocale;
    inputs.probe = probe.function();

    EXPECT_EQ(select_relay(config_with_mode(c.mode), inputs), c.expected) << c.name;
    EXPECT_EQ(probe.calls_to(kMainlandBase), c.mainland_probes) << c.name;
    EXPECT_EQ(probe.calls_to(kGlobalBase), c.global_probes) << c.name;
    // The count is tested too because the global mode rows use the mainland locale without probing
    // the mainland; front() would then not be the mainland.
    if (c.mainland_locale && c.mainland_probes > 0) {
      EXPECT_EQ(probe.calls().front(), kMainlandBase) << c.name << ": the mainland is asked first";
    }
  }
}

// The exception must not leave select_relay: the mainland counts as silent, and the global relay
// wins with its 75 ms.
TEST(SelectRelay, AProbeThatThrowsCountsAsNoAnswer) {
  RelaySelectionInputs inputs;
  inputs.locale = kOtherLocale;
  inputs.probe = [](std::string_view base_url) -> Rtt {
    if (base_url == kMainlandBase) throw std::runtime_error("probe thread gave up");
    return 75;
  };
  EXPECT_EQ(select_relay(config_with_mode("auto"), inputs), (RelayChoice{"global", kGlobalBase, 75}));
}

// Both relays are real loopback servers that take 200 and 300 ms to answer:
// probed in parallel, the choice takes about the slower answer's time, not the sum.
TEST(SelectRelay, ProbesBothRelaysAtTheSameTime) {
  test::LoopbackServer mainland;
  test::LoopbackServer global;
  test::Answer slow;
  slow.head_delay = 200ms;
  mainland.set_fallback("/api/info", slow);
  slow.head_delay = 300ms;
  global.set_fallback("/api/info", slow);

  config::AppConfig config;
  config.region_mode = "auto";
  config.cn_url = mainland.base_url() + "/";
  config.global_url = global.base_url();
  RelaySelectionInputs inputs;
  // A mainland locale would ask the mainland alone first and stop at its answer, so the global
  // relay would never be probed. inputs.probe keeps its default, which sends real requests.
  inputs.locale = kOtherLocale;

  const auto started = std::chrono::steady_clock::now();
  const RelayChoice choice = select_relay(config, inputs);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(choice.region, "cn");
  // The mainland was configured with a trailing slash, and the choice carries the base without it.
  EXPECT_EQ(choice.base_url, mainland.base_url());
  ASSERT_TRUE(choice.rtt_ms.has_value());
  EXPECT_GE(*choice.rtt_ms, 200u);
  // One after the other the probes would take at least 200 + 300 = 500 ms; together they take
  // about 300.
  EXPECT_LT(took, 450ms);

  // Both sizes have to be right before the first elements are compared.
  ASSERT_EQ(mainland.requests().size(), 1u);
  ASSERT_EQ(global.requests().size(), 1u);
  const auto apart = mainland.requests()[0].received - global.requests()[0].received;
  EXPECT_LT(std::chrono::abs(apart), 100ms) << "each probe arrived while the other was waiting for its answer";
}

// Each source has its own list of names: Asia/Beijing counts in TZ but not in the link,
// Asia/Harbin and Asia/Urumqi in the link but not in TZ. A source that does not match rules
// nothing out, so a Shanghai link counts under a Berlin TZ and zh_CN counts under a Taipei link.
// Invalid bytes disqualify TZ and LANG, while a link with such a byte is still searched.
TEST(IsChinaLocaleOrTz, ReadsTzThenTheLocaltimeLinkThenLang) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> link;
    bool expected;
  };
  const std::string zoneinfo = "/usr/share/zoneinfo/";
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt, false},
      {"TZ Asia/Shanghai", {{"TZ", "Asia/Shanghai"}}, std::nullopt, true},
      {"TZ in capitals", {{"TZ", "ASIA/CHONGQING"}}, std::nullopt, true},
      {"TZ Asia/Beijing", {{"TZ", "Asia/Beijing"}}, std::nullopt, true},
      {"TZ Asia/Harbin is no match", {{"TZ", "Asia/Harbin"}}, std::nullopt, false},
      {"TZ Asia/Urumqi is no match", {{"TZ", "Asia/Urumqi"}}, std::nullopt, false},
      {"link Asia/Harbin", {{"TZ", "Asia/Harbin"}}, zoneinfo + "Asia/Harbin", true},
      {"link Asia/Urumqi", {}, zoneinfo + "Asia/Urumqi", true},
      {"link Asia/Shanghai under a TZ elsewhere", {{"TZ", "Europe/Berlin"}}, zoneinfo + "Asia/Shanghai", true},
      {"link Asia/Beijing is no match", {}, zoneinfo + "Asia/Beijing", false},
      {"link with invalid bytes", {}, zoneinfo + "\xff/Asia/Chongqing", true},
      {"Hong Kong with zh_TW", {{"LANG", "zh_TW.UTF-8"}}, zoneinfo + "Asia/Hong_Kong", false},
      {"Taipei with zh_TW", {{"LANG", "zh_TW.UTF-8"}}, zoneinfo + "Asia/Taipei", false},
      {"LANG zh_CN.UTF-8", {{"LANG", "zh_CN.UTF-8"}}, zoneinfo + "Asia/Taipei", true},
      {"LANG ZH_CN", {{"LANG", "ZH_CN"}}, std::nullopt, true},
      {"LANG zh-CN", {{"LANG", "zh-CN"}}, std::nullopt, false},
      {"TZ that is not valid text", {{"TZ", "Asia/Shanghai\xff"}}, std::nullopt, false},
      {"LANG that is not valid text", {{"LANG", "\xc0zh_CN.UTF-8"}}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_china_locale_or_tz(locale(c.environment, c.link)), c.expected) << c.name;
  }
}

TEST(IsChinaLocaleOrTz, AMatchingTzEndsTheTestBeforeTheLink) {
  bool link_read = false;
  LocaleInputs inputs = locale({{"TZ", "Asia/Shanghai"}});
  // Replaces the link reader with one that notes its use. The result alone could not show this,
  // since TZ already makes it true.
  inputs.localtime_link = [&] {
    link_read = true;
    return std::optional<std::string>();
  };
  EXPECT_TRUE(is_china_locale_or_tz(inputs));
  EXPECT_FALSE(link_read);
}

// TZ is tested first, so the result does not depend on the link or LANG of the machine that runs
// the test. The variable belongs to the whole process and is therefore removed again at the end.
TEST(IsChinaLocaleOrTz, TheDefaultsReadTheProcessEnvironment) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_TRUE(is_china_locale_or_tz());
  ::unsetenv("TZ");
}

}  // namespace
}  // namespace pixlatch::relay
