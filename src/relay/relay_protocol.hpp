#pragma once

// The three requests the program makes to a relay: the round-trip probe
// (GET {base}/api/info), the long-poll pull (GET {base}/api/relay/{room}/pull)
// and the acknowledgement (POST {base}/api/relay/{room}/ack/{blob}).
//
// Every call blocks its thread until its request has ended and must not be
// made while the runtime-state lock is held. A base URL loses every trailing
// '/' before a path is appended; a base that cannot be parsed makes every
// request fail.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "relay/http_client.hpp"

namespace pixlatch::relay {

inline constexpr HttpTimeouts kProbeTimeouts{std::chrono::milliseconds(2200), std::chrono::milliseconds(2500)};
inline constexpr HttpTimeouts kPullTimeouts{std::chrono::seconds(6), std::chrono::seconds(32)};
inline constexpr HttpTimeouts kAckTimeouts{std::chrono::seconds(4), std::chrono::seconds(4)};

// A longer frame body is cut at this length; the cut frame then fails
// authentication when it is decrypted.
inline constexpr std::size_t kMaxFrameBytes = 12 * 1024 * 1024;

// The acknowledgement's error text for a frame whose body could not be read.
inline constexpr std::string_view kReadStreamFailed = "Read stream failed";

// Round-trip time of `GET {base}/api/info` in whole milliseconds, from just
// before the request to the arrival of the final answer's head (redirects,
// name resolution, connection and TLS set-up included), when that answer has
// status 200; nothing otherwise. The body is never read. Makes a new client
// instance for each call, so it costs one fresh connection, and blocks for up
// to the time-outs (2,200 ms connect, 2,500 ms read by default).
std::optional<std::uint64_t> probe_relay_rtt(std::string_view base_url);
std::optional<std::uint64_t> probe_relay_rtt(std::string_view base_url, HttpTimeouts timeouts);

// The relay worker's client for all its pulls: one instance for the worker's
// whole life, so that a live connection serves one pull after another.
HttpClient make_pull_client(HttpTimeouts timeouts = kPullTimeouts);

struct PullResult {
  enum class Outcome {
    failed,            // transport failure, time-out or status 400 or above
    no_frame,          // 204
    frame,             // 200, body read to its end (or cut at kMaxFrameBytes)
    unreadable_frame,  // 200, reading the body failed
    other_status,      // any other status below 400
  };
  Outcome outcome = Outcome::failed;
  long status = 0;
  // The final answer's first X-Blob-Id header, trimmed; empty when missing or
  // when it holds anything but visible ASCII, spaces and tabs.
  std::string blob_id;
  Bytes frame;  // the body, for the outcome frame only
};

// One long-poll pull for `room_id` through the worker's client. Blocks until
// the relay answers or the client's read time-out expires. Any thread that owns
// `client`.
PullResult pull_frame(HttpClient& client, std::string_view base_url, std::string_view room_id,
                      std::string_view device_hash);

// Tells the relay how a delivered frame was handled. An empty `blob_id` returns
// at once without a request. Otherwise makes a new client instance and blocks
// until the request has ended (up to the time-outs: 4 s connect, 4 s read by
// default); every outcome is ignored. The blob identifier goes into the path
// as one segment: '/', '?', '#', '%', space, control and non-ASCII bytes, the
// characters a segment may not hold and the dots of "." and ".." are
// percent-encoded, everything else is sent as it is.
void send_ack(std::string_view base_url, std::string_view room_id, std::string_view blob_id, bool success,
              std::optional<std::string_view> error);
void send_ack(std::string_view base_url, std::string_view room_id, std::string_view blob_id, bool success,
              std::optional<std::string_view> error, HttpTimeouts timeouts);

}  // namespace pixlatch::relay
