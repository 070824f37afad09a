/*
 * Settles which of two configured relay addresses to use and returns it with the round-trip time
 * behind the decision. A fixed region mode costs one probe of its own relay, and any other mode
 * string is handled as automatic. There the locale test runs first and counts twice: it lets the
 * mainland relay win alone, and later bars the global one from winning on speed. Failed probes
 * become absent values, so a choice comes out even when both relays are down.
 */
#include "relay/relay_selection.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "relay/relay_protocol.hpp"

namespace pixlatch::relay {
namespace {

constexpr std::string_view kMainland = "cn";
constexpr std::string_view kGlobal = "global";

// The global relay has to beat the mainland one by more than this to be chosen.
constexpr std::uint64_t kGlobalMarginMs = 40;

// Only the text is lowered, so the words must be given in lower case: "zh_CN.UTF-8" becomes
// "zh_cn.utf-8" and contains "zh_cn".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lowered = ascii_lowercase(text);
  for (const std::string_view word : words) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// A missing reader, an unset variable and invalid UTF-8 all give nothing, so the caller moves on
// to its next source.
std::optional<std::string> valid_text_variable(const LocaleInputs& inputs, const char* name) {
  if (!inputs.environment) return std::nullopt;
  std::optional<std::string> value = inputs.environment(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// A probe that throws counts as a relay that did not answer.
std::optional<std::uint64_t> probe_or_nothing(const RelayProbe& probe, std::string_view base_url) {
  try {
    return probe(base_url);
  } catch (...) {
    return std::nullopt;
  }
}

RelayChoice choose(std::string_view region, const std::string& base_url, std::optional<std::uint64_t> rtt_ms) {
  return {std::string(region), base_url, rtt_ms};
}

}  // namespace

LocaleInputs system_locale_inputs() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        // With an error code, a missing path or one that is not a link is reported here instead of
        // thrown.
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
        if (error) return std::nullopt;
        return target.native();
      },
  };
}

bool is_china_locale_or_tz() { return is_china_locale_or_tz(system_locale_inputs()); }

bool is_china_locale_or_tz(const LocaleInputs& inputs) {
  if (const auto tz = valid_text_variable(inputs, "TZ"); tz && contains_any(*tz, {"shanghai", "chongqing", "beijing"})) {
    return true;
  }
  // Unlike TZ, a target with invalid bytes is converted rather than dropped, so a city name in it
  // can still match.
  if (inputs.localtime_link) {
    if (const auto target = inputs.localtime_link();
        target && contains_any(to_utf8_lossy(*target), {"shanghai", "chongqing", "harbin", "urumqi"})) {
      return true;
    }
  }
  if (const auto lang = valid_text_variable(inputs, "LANG"); lang && contains_any(*lang, {"zh_cn"})) {
    return true;
  }
  return false;
}

RelayChoice select_relay(const config::AppConfig& config) { return select_relay(config, RelaySelectionInputs{}); }

RelayChoice select_relay(const config::AppConfig& config, const RelaySelectionInputs& inputs) {
  const RelayProbe probe = inputs.probe ? inputs.probe : RelayProbe([](std::string_view base_url) {
    return probe_relay_rtt(base_url);
  });
  const std::string mainland_base(trim_trailing_slashes(config.cn_url));
  const std::string global_base(trim_trailing_slashes(config.global_url));

  if (config.region_mode == kMainland) {
    return choose(kMainland, mainland_base, probe_or_nothing(probe, mainland_base));
  }
  if (config.region_mode == kGlobal) {
    return choose(kGlobal, global_base, probe_or_nothing(probe, global_base));
  }

  const bool mainland_locale = is_china_locale_or_tz(inputs.locale);
  // An answer here settles the choice without contacting the global relay. Without one, the
  // mainland relay gets a second try below.
  if (mainland_locale) {
    if (const auto rtt = probe_or_nothing(probe, mainland_base)) return choose(kMainland, mainland_base, rtt);
  }

  // Both relays at once: the mainland probe on a thread of its own, with its
  // own copies of the probe and the base, the global one here.
  std::optional<std::uint64_t> mainland_rtt;
  std::optional<std::thread> mainland_probe;
  try {
    // The result is written through a reference, so it may be read only after the join. If the
    // thread cannot start, the optional stays empty, which selects the sequential path below.
    mainland_probe.emplace([&mainland_rtt, probe, base_url = mainland_base] {
      mainland_rtt = probe_or_nothing(probe, base_url);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the mainland probe follows the global one below.
  }
  // This cannot throw past the join: destroying a thread that is still joinable would terminate
  // the process.
  const std::optional<std::uint64_t> global_rtt = probe_or_nothing(probe, global_base);
  if (mainland_probe) {
    mainland_probe->join();
  } else {
    mainland_rtt = probe_or_nothing(probe, mainland_base);
  }

  if (mainland_rtt && global_rtt) {
    // The order is tested first because the unsigned difference would wrap if the global relay
    // were slower. With mainland at 120 ms, global at 80 is exactly 40 faster and loses; at 79 it
    // wins.
    const bool global_clearly_faster = *global_rtt < *mainland_rtt && *mainland_rtt - *global_rtt > kGlobalMarginMs;
    if (!mainland_locale && global_clearly_faster) return choose(kGlobal, global_base, global_rtt);
    return choose(kMainland, mainland_base, mainland_rtt);
  }
  if (mainland_rtt) return choose(kMainland, mainland_base, mainland_rtt);
  if (global_rtt) return choose(kGlobal, global_base, global_rtt);
  // Neither relay answered, so the locale alone decides and the time stays absent.
  return mainland_locale ? choose(kMainland, mainland_base, std::nullopt) : choose(kGlobal, global_base, std::nullopt);
}

}  // namespace pixlatch::relay
