#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <httplib.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "support/test_certificates.hpp"

namespace pixlatch::test {
namespace {

// Folds only A to Z, independent of the locale. Texts of different length compare unequal, because
// std::equal gets both ends.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Returns -1 when `fd` is not a socket. close_accepted_connections relies on that, as it asks
// about every open descriptor of the process.
int local_port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// The port stays 0 in the zeroed address, so the kernel picks a free one; callers read it back
// with local_port_of. The caller owns the returned descriptor.
int listen_on_loopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  return fd;
}

std::string loopback_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A TLS server for the certificate and its key. The server takes its own
// references to both.
std::unique_ptr<httplib::Server> make_tls_server(const TestCertificate& made) {
  // The BIOs read the PEM text in place without copying it, so `made` has to outlive the two parse
  // calls.
  BIO* certificate_text = BIO_new_mem_buf(made.certificate_pem.data(), static_cast<int>(made.certificate_pem.size()));
  BIO* key_text = BIO_new_mem_buf(made.private_key_pem.data(), static_cast<int>(made.private_key_pem.size()));
  X509* certificate = certificate_text ? PEM_read_bio_X509(certificate_text, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_text ? PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr) : nullptr;
  std::unique_ptr<httplib::Server> server;
  if (certificate != nullptr && key != nullptr) server = std::make_unique<httplib::SSLServer>(certificate, key);
  // Drops this function's own references whether or not parsing worked; the free functions accept
  // null.
  X509_free(certificate);
  EVP_PKEY_free(key);
  BIO_free(key_text);
  BIO_free(certificate_text);
  if (!server || !server->is_valid()) throw std::runtime_error("could not set up the TLS loopback server");
  return server;
}

// The HTTP library fills function-local statics (its table of request methods
// among them) on its first requests. Its code is not instrumented, so
// ThreadSanitizer misses the guard that orders the first use before later ones
// on other threads and reports a race. Serving one GET and one POST on a
// throw-away server whose threads are all joined orders that first use before
// every thread that later servers start.
void warm_up_http_library() {
  // If the warm-up throws, call_once does not mark the flag as done, and the next server
  // constructed tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    server.Get(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.Post(".*", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("could not bind the warm-up server");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(milliseconds(1));

    // One connection per request: the library drops pipelined requests.
    for (const std::string request :
         {"GET /warm-up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
          "POST /warm-up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"}) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Leaves the loop instead of returning, so that the server is still stopped and its thread
      // joined below.
      if (fd < 0) break;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[1024];
        // Reads until the server closes, which it does after one answer because of the Connection:
        // close header. By then the request has been served completely.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
      close(fd);
    }
    server.stop();
    listener.join();
  });
}

}  // namespace

Answer Answer::status_only(int status) {
  Answer answer;
  answer.status = status;
  return answer;
}

Answer Answer::redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

// The client's own time-out is meant to end the wait. The hour is no burden on shutdown, because
// the destructor cuts the pause short and the handler then answers 503.
Answer Answer::never_answering() {
  Answer answer;
  answer.head_delay = std::chrono::hours(1);
  return answer;
}

// Returns the first match, or nullptr when there is none. The pointer leads into this record and
// is valid only as long as the record and its headers stay unchanged.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_text_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

// --- LoopbackServer ---------------------------------------------------------

LoopbackServer::LoopbackServer(Transport transport)
    : LoopbackServer(transport, transport == Transport::https ? make_self_signed_certificate() : TestCertificate{}) {}

LoopbackServer::LoopbackServer(const TestCertificate& tls_certificate)
    : LoopbackServer(Transport::https, tls_certificate) {}

// The warm-up comes first so that it is over before this server starts any thread. Only the
// certificate's PEM text is kept as a member here, not the key's.
LoopbackServer::LoopbackServer(Transport transport, const TestCertificate& tls_certificate) : transport_(transport) {
  warm_up_http_library();
  if (transport_ == Transport::https) {
    certificate_pem_ = tls_certificate.certificate_pem;
    server_ = make_tls_server(tls_certificate);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_tcp_nodelay(true);  // otherwise Nagle adds about 40 ms to every answer on a reused connection
  // A high request count and a long time-out keep the server from closing a connection that a test
  // wants to reuse.
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(60);

  // Runs on the library's threads, possibly several at once. The request is recorded before an
  // answer is chosen, so wait_for_requests already sees a request whose answer is still being held
  // back.
  const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.target = request.target;
    record.version = request.version;
    for (const auto& [name, value] : request.headers) {
      // The library adds the peer's and its own address as pseudo headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      record.headers.emplace_back(name, value);
    }
    record.body = request.body;
    record.remote_port = request.remote_port;
    record.received = Clock::now();
    {
      // Held only for the push: next_answer and pause lock the same mutex themselves.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(record));
    }
    changed_.notify_all();

    const std::shared_ptr<const Answer> answer = next_answer(request.path);
    // A false result from pause means that the server is being destroyed, so the handler gives up
    // quickly with 503.
    if (answer->head_delay.count() > 0 && !pause(answer->head_delay)) {
      response.status = 503;
      return;
    }
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name, value);

    // Any of these four settings needs control over single writes; all other answers go out in one
    // piece.
    const bool paced = answer->byte_interval.count() > 0 || answer->stall_after || answer->close_after ||
                       answer->on_sent != nullptr;
    if (!paced) {
      response.set_content(answer->body, answer->content_type);
      return;
    }
    // The announced length is the whole body even if close_after cuts it short, so the client can
    // tell that bytes are missing. The provider runs after this handler has returned, which is why
    // it holds its own shared pointer to the answer.
    response.set_content_provider(
        answer->body.size(), answer->content_type,
        [this, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // With a 10-byte body and close_after at 4, the first call sends bytes 0 to 3; the
          // second arrives with offset 4, and returning false makes the library drop the
          // connection. This check precedes the stall, so closing wins when both limits are equal.
          if (answer->close_after && offset >= *answer->close_after) return false;
          if (answer->stall_after && offset >= *answer->stall_after) {
            pause(std::chrono::hours(1));
            return false;
          }
          std::size_t end = answer->body.size();
          if (answer->stall_after) end = std::min(end, *answer->stall_after);
          if (answer->close_after) end = std::min(end, *answer->close_after);
          if (answer->byte_interval.count() > 0) {
            if (!pause(answer->byte_interval)) return false;
            // One byte per call: 10 bytes at an interval of 20 ms take about 200 ms.
            end = std::min(end, offset + 1);
          }
          if (!sink.write(answer->body.data() + offset, end - offset)) return false;
          // Called once the last byte has been handed to the sink, which does not mean that the
          // client has read it. It runs on a server thread.
          if (end == answer->body.size() && answer->on_sent) answer->on_sent(Clock::now());
          return true;
        });
  };
  // The pattern matches every path, so a request for an unknown one is recorded too and gets the
  // 404 from next_answer.
  server_->Get(".*", handle);
  server_->Post(".*", handle);

  // Binding happens before the thread starts, so port_ is already set when the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind the loopback server");
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the listen loop runs, so do not return before it does.
  while (!server_->is_running()) std::this_thread::sleep_for(milliseconds(1));
}

// The order matters: the flag and the notification release handlers that sit in a pause or a hold,
// stop() ends the listen loop, and shutting the connections down frees threads that wait for
// another request. Without these steps the join could last as long as the longest of those waits.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  // Idle keep-alive connections would otherwise hold the library's threads
  // until their keep-alive time-out.
  close_accepted_connections();
  listener_.join();
}

std::string LoopbackServer::base_url() const {
  return transport_ == Transport::https ? "https://127.0.0.1:" + std::to_string(port_) : loopback_url(port_);
}

// Queued answers are used once each, in the order they were added, and only for exactly this path.
// The notification wakes a request that next_answer is holding.
void LoopbackServer::enqueue(const std::string& path, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    queues_[path].push_back(std::move(answer));
  }
  changed_.notify_all();
}

// Replaces an earlier fallback for the same prefix. `hold` is how long a request waits for a
// queued answer before it gets this one; with 0 it gets it at once.
void LoopbackServer::set_fallback(const std::string& path_prefix, Answer answer, milliseconds hold) {
  std::lock_guard lock(mutex_);
  fallbacks_[path_prefix] = Fallback{std::move(answer), hold};
}

// A queued answer for the exact path comes first, then the fallback with the longest matching
// prefix, then 404.
std::shared_ptr<const Answer> LoopbackServer::next_answer(const std::string& path) {
  std::unique_lock lock(mutex_);
  // Must be called with the mutex held. It moves the front answer out before erasing its slot, so
  // two requests cannot get the same one.
  const auto take_queued = [&]() -> std::shared_ptr<const Answer> {
    auto queue = queues_.find(path);
    if (queue == queues_.end() || queue->second.empty()) return nullptr;
    auto answer = std::make_shared<const Answer>(std::move(queue->second.front()));
    queue->second.erase(queue->second.begin());
    return answer;
  };
  if (auto answer = take_queued()) return answer;

  const Fallback* fallback = nullptr;
  std::size_t matched_length = 0;
  for (const auto& [prefix, candidate] : fallbacks_) {
    // The null test lets an empty prefix match as a catch-all, since its length 0 is not greater
    // than the initial 0. Of "/api/" and "/api/info" the second wins for the path "/api/info".
    if (path.starts_with(prefix) && (fallback == nullptr || prefix.size() > matched_length)) {
      fallback = &candidate;
      matched_length = prefix.size();
    }
  }
  if (fallback == nullptr) return std::make_shared<const Answer>(Answer::status_only(404));

  // Copied because the wait below releases the mutex, and set_fallback may replace the map's entry
  // in the meantime.
  const Answer fallback_answer = fallback->answer;
  if (fallback->hold.count() > 0) {
    // Recorded requests notify as well, so the condition is checked anew on each wake-up. If two
    // requests wait for one path and one answer arrives, the first takes it and the other finds
    // the queue empty and waits on.
    changed_.wait_for(lock, fallback->hold, [&] {
      if (stopping_) return true;
      auto queue = queues_.find(path);
      return queue != queues_.end() && !queue->second.empty();
    });
    if (auto answer = take_queued()) return answer;
  }
  return std::make_shared<const Answer>(fallback_answer);
}

// Returns true when the full time has passed and false as soon as the server is stopping. Other
// notifications do not shorten it. Must be called without the mutex held.
bool LoopbackServer::pause(milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void LoopbackServer::close_accepted_connections() const {
  std::error_code error;
  // Goes through the descriptors of this process, so it also meets files and the sockets of
  // clients under test; the port and peer test below sorts them out.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The server's side of a connection: our port locally and a peer; the
    // listening socket has no peer, a client's socket another local port.
    if (local_port_of(fd) == port_ && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      // Shuts down but does not close: the library still owns the descriptor. Its blocked read now
      // sees the end of the stream, and it closes the socket itself.
      shutdown(fd, SHUT_RDWR);
    }
  }
}

// Returns a copy, since handlers may append to the list while the caller looks at it.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_under(std::string_view path_prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_) {
    if (request.path.starts_with(path_prefix)) matching.push_back(request);
  }
  return matching;
}

// Counts all matching requests since the server started, not just new ones, so a count that is
// already reached returns true at once. False means that the time ran out.
bool LoopbackServer::wait_for_requests(std::string_view path_prefix, std::size_t count, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
             return r.path.starts_with(path_prefix);
           })) >= count;
  });
}

// --- FakeRelay --------------------------------------------------------------

FakeRelay::FakeRelay(std::string room_id, milliseconds idle_hold, Transport transport)
    : room_id_(std::move(room_id)), server_(transport) {
  Answer info;
  info.body = "{}";
  server_.set_fallback("/api/info", info);
  // This prefix ends in a slash, so an acknowledgement for any blob id gets 200.
  server_.set_fallback(ack_path_prefix(), Answer::status_only(200));
  // Turns a pull into a long poll: it waits up to `idle_hold` for queue_pull to add an answer and
  // otherwise ends with 204.
  server_.set_fallback(pull_path(), no_frame_answer(), idle_hold);
}

std::string FakeRelay::pull_path() const { return "/api/relay/" + room_id_ + "/pull"; }
std::string FakeRelay::ack_path_prefix() const { return "/api/relay/" + room_id_ + "/ack/"; }

void FakeRelay::queue_pull(Answer answer) { server_.enqueue(pull_path(), std::move(answer)); }

// An empty `blob_id` leaves the X-Blob-Id header out altogether instead of sending it empty.
Answer FakeRelay::frame_answer(std::string frame, std::string blob_id) {
  Answer answer;
  answer.body = std::move(frame);
  if (!blob_id.empty()) answer.headers = {{"X-Blob-Id", std::move(blob_id)}};
  return answer;
}

Answer FakeRelay::no_frame_answer() { return Answer::status_only(204); }

std::vector<RecordedRequest> FakeRelay::pulls() const { return server_.requests_under(pull_path()); }
std::vector<RecordedRequest> FakeRelay::acks() const { return server_.requests_under(ack_path_prefix()); }

bool FakeRelay::wait_for_pulls(std::size_t count, milliseconds timeout) const {
  return server_.wait_for_requests(pull_path(), count, timeout);
}

bool FakeRelay::wait_for_acks(std::size_t count, milliseconds timeout) const {
  return server_.wait_for_requests(ack_path_prefix(), count, timeout);
}

// --- RawServer --------------------------------------------------------------

RawServer::RawServer(std::vector<Step> script, Then then) : script_(std::move(script)), then_(then) {
  listen_fd_ = listen_on_loopback(16);
  port_ = local_port_of(listen_fd_);
  // Started last, because the thread uses the listening socket, the script and the other members
  // right away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Ends any recv or send in progress. The descriptors in the set are still open, because serve
    // removes and closes each one under this same mutex.
    for (const int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  shutdown(listen_fd_, SHUT_RDWR);  // wakes the acceptor's poll
  // The acceptor is joined before the handlers because it alone adds to handlers_, so the vector
  // no longer changes in the loop below. The mutex must be free by now, as each handler takes it
  // on its way out.
  acceptor_.join();
  for (std::thread& handler : handlers_) handler.join();
  close(listen_fd_);
}

std::string RawServer::base_url() const { return loopback_url(port_); }

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::accept_loop() {
  for (;;) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (poll(&waiting, 1, -1) < 0) continue;
    const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken after the accept, so registering a connection and checking the flag are one step:
    // either the destructor finds the connection in the set, or this loop sees the flag and closes
    // it.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (connection >= 0) close(connection);
      return;
    }
    if (connection < 0) continue;
    connections_.insert(connection);
    handlers_.emplace_back([this, connection] { serve(connection); });
  }
}

// Serves one request per connection: reads it, records it, plays the script and then closes or
// holds. The script is the same whatever the request says.
void RawServer::serve(int connection) {
  std::string request;
  char buffer[4096];
  // npos stands for a length not known yet; it keeps the loop reading until the blank line after
  // the headers has arrived.
  std::size_t wanted = std::string::npos;
  while (request.size() < wanted) {
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    // The peer closed, or the read failed. What has arrived so far is still recorded and answered.
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t head_end = request.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      std::size_t body_length = 0;
      std::string head = request.substr(0, head_end);
      // Only a copy of the head is lowered, so that the header name matches in any case while the
      // recorded request keeps its spelling.
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      if (const std::size_t field = head.find("\r\ncontent-length:"); field != std::string::npos) {
        // 17 is the length of the search text, line break included; strtoul skips the space before
        // the number.
        body_length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
      }
      // With the blank line found at 60 and a body of 2 bytes, the request is complete at 60 + 4 +
      // 2 = 66 bytes.
      wanted = head_end + 4 + body_length;
    }
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  for (const Step& step : script_) {
    if (send(connection, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) break;
    // A false result means that the server is stopping, so the rest of the script is dropped.
    if (step.pause_after.count() > 0 && !pause(step.pause_after)) break;
  }
  if (then_ == Then::hold_open) pause(std::chrono::hours(1));
  // Erasing and closing under one lock keeps the destructor from shutting down a descriptor number
  // that has since been given to something else.
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
  close(connection);
}

// Works like LoopbackServer::pause: true after the full time, false once the destructor has set
// the flag.
bool RawServer::pause(milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// --- UnacceptedListener ------------------------------------------------------

UnacceptedListener::UnacceptedListener() {
  // With a backlog of 0 the kernel queues one connection and drops the
  // handshakes of the ones after it.
  listen_fd_ = listen_on_loopback(0);
  port_ = local_port_of(listen_fd_);
  // This connection takes the one free place in the queue. It completes without an accept, since
  // the kernel does the handshake, and stays open for the object's lifetime so that later clients
  // hang while connecting.
  filler_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (filler_fd_ < 0 || connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("could not fill the accept queue");
  }
}

UnacceptedListener::~UnacceptedListener() {
  close(filler_fd_);
  close(listen_fd_);
}

std::string UnacceptedListener::base_url() const { return loopback_url(port_); }

// Listens briefly to learn a free port and then closes it, so that a connection attempt is
// refused. Nothing reserves the port after the return, so it should be used soon.
int refused_port() {
  const int fd = listen_on_loopback(1);
  const int port = local_port_of(fd);
  close(fd);
  return port;
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the largest possible output for these settings, so one deflate call with
  // Z_FINISH is enough and no loop is needed.
  std::string compressed(deflateBound(&stream, bytes.size()), '\0');
  // zlib declares its input pointer non-const but only reads from it, so the cast does not lead to
  // a write.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Cuts the buffer from the upper bound to the bytes really written. An empty input still yields
  // a complete gzip stream with header and trailer.
  compressed.resize(stream.total_out);
  return compressed;
}

}  // namespace pixlatch::test
