#pragma once

// A blocking HTTP/1.1 client over one libcurl easy handle.
//
// Every request speaks HTTP/1.1, offers gzip and hands over decoded bodies,
// sends "User-Agent: Pixlatch/<version>" and "Accept: */*", uses no proxy
// whatever the environment says, and verifies server certificates (and the
// host name) against a list of roots: by default the built-in one, compiled
// in at build time from the .crt files of PIXLATCH_CA_ROOTS_DIR (Debian's
// Mozilla set unless the build says otherwise). Nothing of the machine's own
// trust settings is read, neither the system's CA file and directory nor
// SSL_CERT_FILE or SSL_CERT_DIR, so a root added locally is not trusted. An
// https request whose TLS settings libcurl refuses (a TLS backend that cannot
// take the roots from memory) fails with a text that names the option, and
// nothing is sent. Each new TLS connection parses the list afresh: about 140
// roots, some 15 ms with OpenSSL 3.0, as much as loading the system's bundle
// would cost. An instance keeps the connection of its last request alive and
// reuses it for the next request to the same host.
//
// Request URLs are parsed without guessing a scheme: a URL that is not an
// absolute http or https URL ("relay.example.com", "127.0.0.1:8080") fails the
// request before anything is sent.
//
// Time-outs: the connect time-out bounds the connection set-up (name
// resolution, TCP, TLS). The read time-out bounds every single wait for data
// once the request is on its way, the wait for the response head included;
// there is no overall deadline, so a slow but steady body never times out.
//
// Threads: an instance is used by one thread at a time; distinct instances may
// be used on different threads at once. Every call blocks until its request
// has ended.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace pixlatch::relay {

struct HttpTimeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds read;
  bool operator==(const HttpTimeouts&) const = default;
};

// The root certificates that a client trusts, as PEM text. Not copied: the
// text must outlive every client given it.
struct RootCertificates {
  std::string_view pem;
};

// The roots compiled into the program. Any thread; costs nothing.
RootCertificates built_in_root_certificates();

struct HttpHeader {
  std::string name;
  std::string value;  // a response header's value: everything after the colon, unmodified
};

// What to do with the body of the final answer.
enum class BodyReading {
  read,  // read it into memory, up to max_body_bytes
  skip,  // stop the transfer as soon as the head is in; the connection is then closed
};

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order after the common ones
  std::string body;                 // sent with post only
  BodyReading body_reading = BodyReading::read;
  // A longer body is cut at this length without an error.
  std::size_t max_body_bytes = 1024 * 1024;
};

struct HttpResponse {
  enum class Outcome {
    failed,       // no usable answer: transport failure, time-out, status 400 or above, a fifth redirect answer in a row
    complete,     // the head arrived and the body was read to its end (or cut at the limit, or skipped)
    body_failed,  // the head arrived, then reading the body failed (reset, read time-out, gzip error)
  };
  Outcome outcome = Outcome::failed;
  long status = 0;                   // of the final answer; 0 when no head arrived
  std::vector<HttpHeader> headers;   // of the final answer only, in arrival order
  Bytes body;                        // of the final answer, decoded; redirect bodies are never kept
  bool body_cut = false;             // the body was longer than max_body_bytes
  // When the final answer's head was complete.
  std::chrono::steady_clock::time_point head_received{};
  long connections_opened = 0;       // new connections this request needed, redirects included
  std::string error;                 // a description of the failure (mostly libcurl's), for diagnostics only
};

// GET requests follow answers 301, 302, 303, 307 and 308 that carry a
// `location` header (relative ones resolved against the current URL) with
// another GET, at most four times in a row; a fifth answer in a row with a
// status from 300 to 398 fails the request. Any other 3xx is the answer.
// POST requests never follow redirects.
class HttpClient {
 public:
  // Cheap; the connection is opened by the first request.
  explicit HttpClient(HttpTimeouts timeouts, RootCertificates roots = built_in_root_certificates());
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpTimeouts timeouts() const;

  // Blocks until the request has ended. Never throws.
  HttpResponse send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Value of the first header named `name` (compared without regard to ASCII
// case), or nullptr.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

}  // namespace pixlatch::relay
