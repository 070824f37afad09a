#include "relay/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "common/result.hpp"
#include "common/text.hpp"

#ifndef PIXLATCH_VERSION
#error "PIXLATCH_VERSION must name the program's version"
#endif

namespace pixlatch::embedded {
extern const unsigned char root_certificates_pem[];
extern const std::size_t root_certificates_pem_size;
}  // namespace pixlatch::embedded

namespace pixlatch::relay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirectsInARow = 4;
constexpr char kUserAgent[] = "Pixlatch/" PIXLATCH_VERSION;

// Once per process and thread-safe; must precede the first easy handle.
bool ensure_curl_initialised() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every answer from 300 to 398 counts towards the limit of redirects in a row,
// also those that are not followed.
bool counts_as_redirect(long status) { return status >= 300 && status <= 398; }

long parse_status_line(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  const char* first = line.data() + space + 1;
  std::from_chars(first, line.data() + line.size(), status);
  return status;
}

// One request-answer exchange, filled in by libcurl's callbacks.
struct Transfer {
  BodyReading body_reading = BodyReading::read;
  std::size_t max_body_bytes = 0;
  bool follows_redirects = false;

  // Reset at every status line, so a 1xx interim head is replaced by the next one.
  long status = 0;
  std::vector<HttpHeader> headers;
  bool head_complete = false;
  Clock::time_point head_received{};

  // A redirect that will be followed has its body read (so the connection can
  // serve the next hop) but not kept.
  bool keep_body = true;
  Bytes body;
  std::size_t body_bytes_seen = 0;
  bool body_cut = false;
  bool stopped_after_head = false;

  // The read time-out runs from the moment the request goes out; every arrival
  // of data restarts it. Before that only the connect time-out applies.
  bool request_sent = false;
  Clock::time_point last_data{};
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_data = Clock::now();

  std::string_view line(data, length);
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }

  if (line.starts_with("HTTP/")) {
    transfer.status = parse_status_line(line);
    transfer.headers.clear();
    transfer.head_complete = false;
    return length;
  }
  // Trailers of a chunked body come through here too; they are not part of the head.
  if (transfer.head_complete) return length;

  if (line.empty()) {
    if (transfer.status < 200) return length;
    transfer.head_complete = true;
    transfer.head_received = transfer.last_data;
    transfer.keep_body = !(transfer.follows_redirects && is_followed_redirect(transfer.status) &&
                           find_header(transfer.headers, "location") != nullptr);
    if (transfer.body_reading == BodyReading::skip) {
      transfer.stopped_after_head = true;
      return 0;  // aborts the transfer with CURLE_WRITE_ERROR, which send() expects
    }
    return length;
  }

  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer.last_data = Clock::now();

  const size_t taken = std::min(length, transfer.max_body_bytes - transfer.body_bytes_seen);
  if (transfer.keep_body) {
    transfer.body.insert(transfer.body.end(), data, data + taken);
  }
  transfer.body_bytes_seen += taken;
  // A short count aborts the transfer with CURLE_WRITE_ERROR; send() treats
  // that as the end of a body cut at the limit.
  if (taken < length) transfer.body_cut = true;
  return taken;
}

// The URL that a request goes to, parsed with libcurl's URL API and without
// CURLU_GUESS_SCHEME: left to itself, libcurl takes "relay.example.com" or
// "127.0.0.1:8080" for a plain http URL and sends the request in the clear.
// Only http and https are accepted; the text comes back as libcurl
// normalised it.
Result<std::string> checked_request_url(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return fail("out of memory");
  Result<std::string> checked = fail("not an http or https URL");
  char* scheme = nullptr;
  char* normalised = nullptr;
  const CURLUcode parsed = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  if (parsed != CURLUE_OK) {
    checked = fail(std::string("unusable URL: ") + curl_url_strerror(parsed));
  } else if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
             (equals_ignoring_ascii_case(scheme, "http") || equals_ignoring_ascii_case(scheme, "https")) &&
             curl_url_get(url, CURLUPART_URL, &normalised, 0) == CURLUE_OK) {
    checked = std::string(normalised);
  }
  curl_free(normalised);
  curl_free(scheme);
  curl_url_cleanup(url);
  return checked;
}

// `location` resolved against `current` as a browser would, relative
// references included; nothing when either cannot be parsed.
std::string resolve_location(const std::string& current, std::string_view location) {
  const std::string reference(trim_unicode_whitespace(location));
  CURLU* url = curl_url();
  if (url == nullptr) return {};
  std::string resolved;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, reference.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    resolved = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

int on_request_ready(void* user, char*, char*, int, int) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  transfer.request_sent = true;
  transfer.last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

Result<void> set_tls_option(CURL* easy, CURLoption option, const char* name, auto value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code == CURLE_OK) return success();
  return fail(std::string("libcurl refused the TLS option ") + name + ": " + curl_easy_strerror(code));
}

// Verification of the peer and its host name against `roots` and nothing
// else, each option checked: were one refused, libcurl would verify against
// nothing at all (every relay unreachable, with nothing to say why) or
// against the machine's own roots. curl_easy_reset brings back the CA file
// and directory compiled into libcurl (on Debian
// /etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs); the blob replaces
// the file but not the directory, in which OpenSSL would still look up an
// issuer during verification, so both are cleared. Without them libcurl
// never asks OpenSSL for its default paths either, so SSL_CERT_FILE and
// SSL_CERT_DIR are never read.
Result<void> set_tls_options(CURL* easy, RootCertificates roots) {
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_NOCOPY};
  if (Result<void> set = set_tls_option(easy, CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L); !set) return set;
  if (Result<void> set = set_tls_option(easy, CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L); !set) return set;
  // libcurl keeps its own copy of the blob's description; with NOCOPY it
  // refers to the roots' text itself.
  if (Result<void> set = set_tls_option(easy, CURLOPT_CAINFO_BLOB, "CURLOPT_CAINFO_BLOB", &blob); !set) return set;
  if (Result<void> set = set_tls_option(easy, CURLOPT_CAINFO, "CURLOPT_CAINFO", static_cast<char*>(nullptr)); !set) {
    return set;
  }
  return set_tls_option(easy, CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<char*>(nullptr));
}

bool is_https(std::string_view url) { return url.size() >= 6 && equals_ignoring_ascii_case(url.substr(0, 6), "https:"); }

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void append(const std::string& line) {
    if (curl_slist* longer = curl_slist_append(list, line.c_str())) list = longer;
  }
};

}  // namespace

struct HttpClient::Impl {
  HttpTimeouts timeouts;
  RootCertificates roots;
  CURL* easy = nullptr;
  // The easy handle runs inside a multi handle so that the read time-out can be
  // enforced from the poll loop; libcurl has no per-wait read time-out and its
  // low-speed limit averages over seconds. Live connections are kept in the
  // multi handle's connection cache between requests.
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Impl(HttpTimeouts t, RootCertificates r) : timeouts(t), roots(r) {
    if (ensure_curl_initialised()) {
      easy = curl_easy_init();
      multi = curl_multi_init();
    }
  }
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  struct Hop {
    CURLcode code = CURLE_OK;
    bool read_timed_out = false;
    std::string error;
    long connections = 0;
  };

  // Gives what set_tls_options gave; everything else is set unchecked.
  Result<void> configure(const HttpRequest& request, const std::string& url, const HeaderList& headers,
                         Transfer& transfer) {
    curl_easy_reset(easy);
    error_buffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy disables the proxy environment variables as well.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    const Result<void> tls = set_tls_options(easy, roots);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    if (request.method == HttpRequest::Method::post) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    return tls;
  }

  Hop perform(const HttpRequest& request, const std::string& url, const HeaderList& headers,
              Transfer& transfer) {
    Hop hop;
    // Plain http uses none of the TLS options, so only https needs them taken.
    if (Result<void> tls = configure(request, url, headers, transfer); !tls && is_https(url)) {
      hop.code = CURLE_SSL_CACERT_BADFILE;
      hop.error = tls.error();
      return hop;
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      hop.code = CURLE_FAILED_INIT;
      hop.error = "could not start the transfer";
      return hop;
    }

    bool multi_failed = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        multi_failed = true;
        break;
      }
      if (running == 0) break;

      // libcurl returns early from the poll for its own timers (the connect
      // time-out among them), so the wait before the request is sent is only a cap.
      int wait_ms = 1000;
      if (transfer.request_sent) {
        const auto idle = Clock::now() - transfer.last_data;
        if (idle >= timeouts.read) {
          hop.read_timed_out = true;
          break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeouts.read - idle);
        wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 1000));
      }
      if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        multi_failed = true;
        break;
      }
    }

    if (hop.read_timed_out) {
      hop.code = CURLE_OPERATION_TIMEDOUT;
      hop.error = "no data for " + std::to_string(timeouts.read.count()) + " ms";
    } else if (multi_failed) {
      hop.code = CURLE_RECV_ERROR;
      hop.error = "the transfer loop failed";
    } else {
      hop.code = CURLE_RECV_ERROR;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) hop.code = message->data.result;
      }
      if (hop.code != CURLE_OK) {
        hop.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(hop.code);
      }
    }
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &hop.connections);
    // Removing an unfinished transfer closes its connection, so a timed-out
    // request never leaves a half-read answer behind for the next one.
    curl_multi_remove_handle(multi, easy);
    return hop;
  }
};

RootCertificates built_in_root_certificates() {
  return {std::string_view(reinterpret_cast<const char*>(embedded::root_certificates_pem),
                           embedded::root_certificates_pem_size)};
}

HttpClient::HttpClient(HttpTimeouts timeouts, RootCertificates roots)
    : impl_(std::make_unique<Impl>(timeouts, roots)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpTimeouts HttpClient::timeouts() const { return impl_ ? impl_->timeouts : HttpTimeouts{}; }

HttpResponse HttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  if (!impl_ || !impl_->easy || !impl_->multi) {
    response.error = "the HTTP client could not be set up";
    return response;
  }

  HeaderList headers;
  for (const HttpHeader& header : request.headers) {
    headers.append(header.name + ": " + header.value);
  }
  if (request.method == HttpRequest::Method::post) {
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and
    // wait for an interim answer that many servers never send.
    headers.append("Expect:");
  }

  const bool follows_redirects = request.method == HttpRequest::Method::get;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    Transfer transfer;
    transfer.body_reading = request.body_reading;
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.follows_redirects = follows_redirects;

    // Every hop is checked, so a redirect cannot lead to another scheme either.
    Result<std::string> checked = checked_request_url(url);
    if (!checked) {
      response.error = checked.error();
      return response;
    }
    url = std::move(*checked);
    Impl::Hop hop = impl_->perform(request, url, headers, transfer);
    response.connections_opened += hop.connections;

    if (!transfer.head_complete) {
      response.error = hop.error.empty() ? "no answer" : hop.error;
      return response;
    }
    if (counts_as_redirect(transfer.status) && redirects == kMaxRedirectsInARow) {
      response.error = "too many redirects in a row";
      return response;
    }
    const std::string* location = find_header(transfer.headers, "location");
    if (follows_redirects && is_followed_redirect(transfer.status) && location != nullptr) {
      std::string next = resolve_location(url, *location);
      if (next.empty()) {
        response.error = "unusable redirect location";
        return response;
      }
      url = std::move(next);
      continue;
    }

    response.status = transfer.status;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.body_cut = transfer.body_cut;
    response.head_received = transfer.head_received;
    if (transfer.status >= 400) {
      response.error = "HTTP status " + std::to_string(transfer.status);
      return response;
    }
    const bool ended_on_purpose =
        hop.code == CURLE_WRITE_ERROR && (transfer.body_cut || transfer.stopped_after_head);
    if (hop.code == CURLE_OK || ended_on_purpose) {
      response.outcome = HttpResponse::Outcome::complete;
    } else {
      response.outcome = HttpResponse::Outcome::body_failed;
      response.error = hop.error;
    }
    return response;
  }
}

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (equals_ignoring_ascii_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

}  // namespace pixlatch::relay
