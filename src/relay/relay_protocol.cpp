#include "relay/relay_protocol.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace pixlatch::relay {
namespace {

// The characters that a path segment may hold as they are: unreserved ones,
// the sub-delimiters, ':' and '@'.
bool is_path_segment_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The blob identifier comes from the relay and goes into the acknowledgement's
// path as one segment. Only what would change or break the request is
// encoded: '/', '?', '#', '%', space, control and non-ASCII bytes, and the
// few that a segment may not hold at all ('"', '<', '>', '\', '^', '`', '{',
// '|', '}', '[', ']'). Everything else goes in as it is, so that a relay
// matching raw paths sees the identifier it sent. A segment of only "." or
// ".." would be removed as a dot segment before sending, so its dots are
// encoded too.
std::string percent_encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dot_segment = text == "." || text == "..";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_path_segment_char(c) && !dot_segment) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

bool is_usable_blob_id(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t')) return false;
  }
  return true;
}

std::string blob_id_of(const std::vector<HttpHeader>& headers) {
  const std::string* value = find_header(headers, "X-Blob-Id");
  // The check sees the untrimmed value, which usually starts with the space after the colon, so
  // blanks have to pass it. A value of blanks alone is trimmed to empty and counts as no
  // identifier.
  if (value == nullptr || !is_usable_blob_id(*value)) return {};
  return std::string(trim_unicode_whitespace(*value));
}

// Compact, keys in this order, non-ASCII kept as UTF-8 and invalid UTF-8
// replaced rather than thrown on.
std::string ack_body_json(bool success, std::optional<std::string_view> error) {
  nlohmann::ordered_json body;
  body["ack"] = success;
  // Without an error the key is left out altogether, giving {"ack":true}.
  if (error) body["error"] = std::string(*error);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::uint64_t> probe_relay_rtt(std::string_view base_url) {
  return probe_relay_rtt(base_url, kProbeTimeouts);
}

std::optional<std::uint64_t> probe_relay_rtt(std::string_view base_url, HttpTimeouts timeouts) {
  HttpRequest request;
  request.url = fill_placeholders("{}/api/info", {trim_trailing_slashes(base_url)});
  request.body_reading = BodyReading::skip;

  HttpClient client(timeouts);
  // Started after the client is built, so libcurl's set-up is not measured but connecting, which
  // happens inside send(), is.
  const auto started = std::chrono::steady_clock::now();
  const HttpResponse response = client.send(request);
  // Must precede the subtraction: without a complete final head, head_received still holds its
  // default value.
  if (response.outcome == HttpResponse::Outcome::failed || response.status != 200) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(response.head_received - started);
  return static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(elapsed.count(), 0));
}

HttpClient make_pull_client(HttpTimeouts timeouts) { return HttpClient(timeouts); }

PullResult pull_frame(HttpClient& client, std::string_view base_url, std::string_view room_id,
                      std::string_view device_hash) {
  HttpRequest request;
  request.url = fill_placeholders("{}/api/relay/{}/pull", {trim_trailing_slashes(base_url), room_id});
  request.headers = {{"X-Device-Hash", std::string(device_hash)}, {"Cache-Control", "no-store"}};
  // Replaces the 1 MiB default, which would cut larger frames without reporting an error.
  request.max_body_bytes = kMaxFrameBytes;

  HttpResponse response = client.send(request);
  PullResult result;
  // An answer of 400 or above ends here too, so its status and identifier are not passed on.
  if (response.outcome == HttpResponse::Outcome::failed) return result;

  result.status = response.status;
  // Set before the body's fate is examined, so an unreadable frame can still be acknowledged as
  // failed.
  result.blob_id = blob_id_of(response.headers);
  if (response.status == 204) {
    result.outcome = PullResult::Outcome::no_frame;
  } else if (response.status == 200) {
    if (response.outcome == HttpResponse::Outcome::complete) {
      result.outcome = PullResult::Outcome::frame;
      result.frame = std::move(response.body);
    } else {
      result.outcome = PullResult::Outcome::unreadable_frame;
    }
  } else {
    result.outcome = PullResult::Outcome::other_status;
  }
  return result;
}

void send_ack(std::string_view base_url, std::string_view room_id, std::string_view blob_id, bool success,
              std::optional<std::string_view> error) {
  send_ack(base_url, room_id, blob_id, success, error, kAckTimeouts);
}

void send_ack(std::string_view base_url, std::string_view room_id, std::string_view blob_id, bool success,
              std::optional<std::string_view> error, HttpTimeouts timeouts) {
  if (blob_id.empty()) return;

  HttpRequest request;
  request.method = HttpRequest::Method::post;
  request.url = fill_placeholders("{}/api/relay/{}/ack/{}", {trim_trailing_slashes(base_url), room_id,
                                                              percent_encode_path_segment(blob_id)});
  request.headers = {{"Content-Type", "application/json"}};
  request.body = ack_body_json(success, error);
  // The relay's answer tells the program nothing it acts on.
  request.max_body_bytes = 64 * 1024;

  HttpClient client(timeouts);
  (void)client.send(request);
}

}  // namespace pixlatch::relay
