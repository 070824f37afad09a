#pragma once

// Scripted HTTP servers on 127.0.0.1 for tests of the relay client and the
// relay worker.
//
// LoopbackServer: an in-process HTTP/1.1 server (keep-alive, no compression of
// its own), over plain TCP or over TLS with a fresh self-signed certificate
// or one that a test root issued, that answers each request from a per-path
// queue of scripted answers, with fallbacks by path prefix, optionally held
// open like a long poll, and records every request. FakeRelay puts a relay's
// three endpoints for one room on top of it. RawServer writes raw bytes for
// what an HTTP library will not send (a head and then silence, byte-exact
// header lines). UnacceptedListener and refused_port() give addresses whose
// connections hang or are refused; gzip() compresses bodies for answers that
// carry their own Content-Encoding.
//
// Every server serves on threads of its own; all member functions may be
// called from any thread. Destruction releases every held answer and stall,
// closes the server's side of every connection and joins its threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_certificates.hpp"

namespace httplib {
class Server;
}

namespace pixlatch::test {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One scripted answer. The pacing fields say how the server sends it.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in this order
  std::string body;  // sent as it is: a gzip body needs its own Content-Encoding header
  std::string content_type = "application/octet-stream";

  milliseconds head_delay{0};       // silence before the head; longer than the client waits: never answers
  milliseconds byte_interval{0};    // > 0: the body trickles out one byte per interval
  std::optional<std::size_t> stall_after;  // body bytes sent before the server falls silent, connection held open
  std::optional<std::size_t> close_after;  // body bytes sent before the server drops the connection
  // Called (on the server's thread) once the last body byte has been handed
  // to the connection, with the time it was: when the answer was finished as
  // the server sees it.
  std::function<void(Clock::time_point)> on_sent;

  static Answer status_only(int status);
  static Answer redirect(int status, std::string location);
  static Answer never_answering();
};

struct RecordedRequest {
  std::string method;
  std::string path;    // percent-decoded
  std::string target;  // as sent, query included
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, not in the order sent
  std::string body;
  int remote_port = 0;  // equal ports: the same connection
  Clock::time_point received{};

  const std::string* header(std::string_view name) const;
};

enum class Transport {
  http,
  https,  // TLS with a self-signed certificate that no client trusts unless told to
};

class LoopbackServer {
 public:
  explicit LoopbackServer(Transport transport = Transport::http);
  // Over TLS with the given certificate and key (issue_server_certificate).
  explicit LoopbackServer(const TestCertificate& tls_certificate);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>", or https
  // The server's certificate in PEM; empty over plain TCP.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // Answers for requests whose path is `path`, any method, in order.
  void enqueue(const std::string& path, Answer answer);

  // What a request whose path starts with `path_prefix` (the longest prefix
  // wins) gets when its queue is empty. With `hold` > 0 the request first waits
  // up to that long for an answer to be enqueued for its path, like a long poll.
  // A request that neither matches gets 404.
  void set_fallback(const std::string& path_prefix, Answer answer, milliseconds hold = milliseconds(0));

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_under(std::string_view path_prefix) const;
  // True once `count` requests under `path_prefix` have arrived; false after `timeout`.
  bool wait_for_requests(std::string_view path_prefix, std::size_t count, milliseconds timeout) const;

 private:
  struct Fallback {
    Answer answer;
    milliseconds hold{0};
  };

  LoopbackServer(Transport transport, const TestCertificate& tls_certificate);

  std::shared_ptr<const Answer> next_answer(const std::string& path);
  // Sleeps up to `duration`; false when the server is stopping.
  bool pause(milliseconds duration);
  void close_accepted_connections() const;

  Transport transport_;
  std::string certificate_pem_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::vector<Answer>> queues_;
  std::map<std::string, Fallback> fallbacks_;
  std::vector<RecordedRequest> requests_;
};

// A relay for one room: pulls answered from a queue (and, when it is empty,
// held for `idle_hold` and answered 204), acknowledgements answered 200 and
// recorded, /api/info answered 200.
class FakeRelay {
 public:
  explicit FakeRelay(std::string room_id, milliseconds idle_hold = std::chrono::seconds(20),
                     Transport transport = Transport::http);

  LoopbackServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  const std::string& certificate_pem() const { return server_.certificate_pem(); }
  const std::string& room_id() const { return room_id_; }
  std::string pull_path() const;
  std::string ack_path_prefix() const;

  void queue_pull(Answer answer);
  // 200 with `frame` as the body and, when `blob_id` is not empty, X-Blob-Id.
  static Answer frame_answer(std::string frame, std::string blob_id);
  static Answer no_frame_answer();

  std::vector<RecordedRequest> pulls() const;
  std::vector<RecordedRequest> acks() const;
  bool wait_for_pulls(std::size_t count, milliseconds timeout) const;
  bool wait_for_acks(std::size_t count, milliseconds timeout) const;

 private:
  std::string room_id_;
  LoopbackServer server_;
};

// Answers every connection by writing `script` (with a pause after each step)
// once the request head (and a Content-Length body) has arrived; then closes
// the connection or holds it open in silence until destruction.
class RawServer {
 public:
  struct Step {
    std::string bytes;
    milliseconds pause_after{0};
  };
  enum class Then { close, hold_open };

  RawServer(std::vector<Step> script, Then then);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  // The raw requests (head and body) in order of arrival.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(int connection);
  bool pause(milliseconds duration);

  std::vector<Step> script_;
  Then then_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::set<int> connections_;
  std::vector<std::thread> handlers_;
  std::vector<std::string> requests_;
};

// A port whose accept queue is full: a new connection attempt hangs in the
// TCP handshake until the client gives up.
class UnacceptedListener {
 public:
  UnacceptedListener();
  ~UnacceptedListener();
  UnacceptedListener(const UnacceptedListener&) = delete;
  UnacceptedListener& operator=(const UnacceptedListener&) = delete;

  std::string base_url() const;

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  int port_ = -1;
};

// A loopback port with nobody listening: connections are refused.
int refused_port();

// `bytes` in the gzip format, for answers with "Content-Encoding: gzip".
std::string gzip(std::string_view bytes);

}  // namespace pixlatch::test
