#pragma once

// Choosing the relay a worker polls: the region mode fixes it, or, in automatic
// mode, the locale, the time zone and round-trip probes of both relays decide,
// with the mainland relay kept unless the global one is more than 40 ms faster.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace pixlatch::relay {

struct RelayChoice {
  std::string region;                  // "cn" or "global"
  std::string base_url;                // the configured address without trailing '/'
  std::optional<std::uint64_t> rtt_ms; // of the probe the choice rests on; absent when that relay did not answer
  bool operator==(const RelayChoice&) const = default;
};

// Where the locale test reads its inputs; the defaults read the process's
// environment and the link /etc/localtime.
struct LocaleInputs {
  // The raw value of an environment variable, or nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  // The target of the link /etc/localtime as stored in the link, or nothing
  // when it cannot be read.
  std::function<std::optional<std::string>()> localtime_link;
};
LocaleInputs system_locale_inputs();

// What select_relay uses to measure a relay; the default is probe_relay_rtt.
// Called on the calling thread and on one short-lived thread at the same time.
using RelayProbe = std::function<std::optional<std::uint64_t>(std::string_view base_url)>;

struct RelaySelectionInputs {
  LocaleInputs locale = system_locale_inputs();
  RelayProbe probe;  // empty: probe_relay_rtt
};

// Never fails. Blocks for up to two probes in a row (a fixed mode costs one
// probe; automatic mode probes both relays in parallel, after one mainland
// probe first when the locale points to mainland China). In automatic mode it
// starts one thread for the mainland probe and joins it before returning. Any
// thread, no lock held.
RelayChoice select_relay(const config::AppConfig& config);
RelayChoice select_relay(const config::AppConfig& config, const RelaySelectionInputs& inputs);

// True when TZ, the target of /etc/localtime or LANG points to mainland China.
// Read anew on every call.
bool is_china_locale_or_tz();
bool is_china_locale_or_tz(const LocaleInputs& inputs);

}  // namespace pixlatch::relay
