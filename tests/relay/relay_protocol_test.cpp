/*
 * Runs the relay client's three requests (pull, probe and acknowledgement) against loopback
 * servers, and checks both the result handed to the caller and what reached the socket. A test
 * normally starts a server, gives it an answer, calls the client and then reads the server's
 * record of requests. FakeRelay serves the paths of one room, while RawServer sends literal bytes
 * and keeps the request text as it arrived, for checks on spelling, order and encoding. Time-outs
 * are passed in to keep failures short, except in the last test, which measures the production
 * defaults. The certificate tests first send a control request through a bare libcurl handle, so
 * that a refusal can be told from a broken server.
 */
#include "relay/relay_protocol.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/scoped_home.hpp"
#include "support/timing.hpp"

namespace pixlatch::relay {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeRelay;
using test::LoopbackServer;
using test::RawServer;
using Outcome = PullResult::Outcome;
using Clock = std::chrono::steady_clock;

// Fixed values, so that the tests can spell out the exact path and header they expect on the wire.
constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
constexpr char kDevice[] = "dev_0123456789abcdef0123";
// Connect time-out first, read time-out second. An answer that a test delays has to begin within
// the 2 s, or the request ends as a failure.
constexpr HttpTimeouts kQuick{1s, 2s};

// Copies byte for byte, so embedded zero bytes survive and a mismatch is printed as text.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Cuts to whole milliseconds: 199.9 ms counts as 199. The steady clock keeps a change of the wall
// clock out of the measurement.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A base whose port turns connections away, so a request to it fails at the connect step without
// waiting for a time-out.
std::string refused_base() { return "http://127.0.0.1:" + std::to_string(test::refused_port()); }

// Builds a new client per call, so no open connection carries over between pulls. The test of
// connection reuse therefore keeps one client and calls pull_frame itself.
PullResult pull_once(const std::string& base, HttpTimeouts timeouts = kQuick) {
  HttpClient client = make_pull_client(timeouts);
  return pull_frame(client, base, kRoom, kDevice);
}

// --- Pull -----------------------------------------------------------------

TEST(Pull, AsksForTheRoomWithTheDeviceHashThenNoStore) {
  // A 204 has no body, so the head alone is a complete answer and needs no Content-Length.
  RawServer server({{"HTTP/1.1 204 No Content\r\n\r\n"}}, RawServer::Then::close);
  EXPECT_EQ(pull_once(server.base_url()).outcome, Outcome::no_frame);

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  // The pattern runs through to the HTTP version, so a query string or an extra segment after
  // /pull would fail it.
  EXPECT_TRUE(raw.starts_with(std::string("GET /api/relay/") + kRoom + "/pull HTTP/1.1\r\n")) << raw;
  // The leading line break ties the match to the start of a header line, and the comparison is
  // case-sensitive, so it pins the exact spelling sent.
  const std::size_t device = raw.find(std::string("\r\nX-Device-Hash: ") + kDevice + "\r\n");
  const std::size_t no_store = raw.find("\r\nCache-Control: no-store\r\n");
  ASSERT_NE(device, std::string::npos) << raw;
  ASSERT_NE(no_store, std::string::npos) << raw;
  // Both values are offsets into the same text; comparing them checks the order in which the
  // headers went out.
  EXPECT_LT(device, no_store);
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << "no body: " << raw;
}

// Maps status and body to the outcome. A 200 is a frame even with an empty body, 204 is no frame,
// 202 and 304 are other_status, 404 and 500 are failures. A 200 whose body cannot be read to its
// end is an unreadable frame, and it keeps its blob identifier because the refusal sent to the
// relay needs one.
TEST(Pull, ClassifiesEachAnswer) {
  // Status and head are in order here; it is the decoder that fails on the body.
  Answer broken_gzip = FakeRelay::frame_answer("not gzip", "blob-g");
  broken_gzip.headers.emplace_back("Content-Encoding", "gzip");
  Answer good_gzip = FakeRelay::frame_answer(test::gzip("zipped frame"), "blob-z");
  good_gzip.headers.emplace_back("Content-Encoding", "gzip");
  Answer reset_mid_body = FakeRelay::frame_answer(std::string(64, 'r'), "blob-r");
  // The body has 64 bytes and the connection drops after 16. The expected frame is empty, so a
  // partial body must be discarded, not handed on.
  reset_mid_body.close_after = 16;
  Answer accepted = Answer::status_only(202);
  accepted.headers = {{"X-Blob-Id", "blob-202"}};

  struct Case {
    const char* name;
    Answer answer;
    Outcome expected;
    std::string frame;
    std::string blob_id;
  };
  const std::vector<Case> cases = {
      {"200 with a body", FakeRelay::frame_answer("sealed frame", "blob-1"), Outcome::frame, "sealed frame", "blob-1"},
      {"200 empty, no blob", FakeRelay::frame_answer("", ""), Outcome::frame, "", ""},
      {"200 gzip", good_gzip, Outcome::frame, "zipped frame", "blob-z"},
      {"204", FakeRelay::no_frame_answer(), Outcome::no_frame, "", ""},
      {"202 keeps its blob", accepted, Outcome::other_status, "", "blob-202"},
      {"304", Answer::status_only(304), Outcome::other_status, "", ""},
      {"404", Answer::status_only(404), Outcome::failed, "", ""},
      {"500", Answer::status_only(500), Outcome::failed, "", ""},
      {"200, connection dropped mid-body", reset_mid_body, Outcome::unreadable_frame, "", "blob-r"},
      {"200, broken gzip", broken_gzip, Outcome::unreadable_frame, "", "blob-g"},
  };
  for (const Case& c : cases) {
    // A relay per case, so an answer left unserved by a failing case cannot reach the next one.
    FakeRelay relay(kRoom);
    relay.queue_pull(c.answer);
    const PullResult result = pull_once(relay.base_url());
    EXPECT_EQ(result.outcome, c.expected) << c.name;
    EXPECT_EQ(text_of(result.frame), c.frame) << c.name;
    EXPECT_EQ(result.blob_id, c.blob_id) << c.name;
  }
}

// How far the answer got decides the outcome of a silence: after the head of a 200 it is an
// unreadable frame with its identifier, before the head a failed pull. The relay serves queued
// answers in order, so the stalling one is queued first.
TEST(Pull, TransportFailuresFailAndSilenceMidBodyIsAnUnreadableFrame) {
  FakeRelay relay(kRoom);
  Answer stalls = FakeRelay::frame_answer(std::string(64, 's'), "blob-s");
  stalls.stall_after = 8;
  relay.queue_pull(stalls);
  relay.queue_pull(Answer::never_answering());

  const HttpTimeouts short_read{1s, testing::kCheckedReadTimeOut};
  const long read_ms = testing::kCheckedReadTimeOut.count();
  auto started = Clock::now();
  const PullResult stalled = pull_once(relay.base_url(), short_read);
  long took = elapsed_ms(started);
  EXPECT_EQ(stalled.outcome, Outcome::unreadable_frame);
  EXPECT_EQ(stalled.blob_id, "blob-s");
  EXPECT_GE(took, read_ms);
  // Allows a tenth more than the time-out: 500 ms would give 500 * 11 / 10 = 550. The
  // multiplication has to come first, since 11 / 10 in integers is 1.
  EXPECT_LE(took, read_ms * 11 / 10);

  started = Clock::now();
  EXPECT_EQ(pull_once(relay.base_url(), short_read).outcome, Outcome::failed);
  took = elapsed_ms(started);
  EXPECT_GE(took, read_ms);
  EXPECT_LE(took, read_ms * 11 / 10);

  // A refused connection and a base that is no URL come back as an ordinary failed result; neither
  // may throw.
  EXPECT_EQ(pull_once(refused_base()).outcome, Outcome::failed);
  EXPECT_EQ(pull_once("no scheme here").outcome, Outcome::failed);
}

// The relay holds a pull open until a frame is ready: the answer may begin
// late, as long as it begins within the read time-out.
TEST(Pull, ALongPollWaitsForTheRelaysAnswer) {
  // With nothing queued the relay holds a pull for the given time and then answers no frame. The 5
  // s must outlast the pause below, or the pull would be over before its frame is queued.
  FakeRelay relay(kRoom, 5s);
  // The pull blocks until the answer is queued, so it needs its own thread. Should the next
  // assertion return early, the future's destructor waits for the pull, and the relay, declared
  // before it, is still alive then.
  auto pending = std::async(std::launch::async, [&] { return pull_once(relay.base_url()); });
  ASSERT_TRUE(relay.wait_for_pulls(1, 2s));
  // Long enough to make the answer late, yet well inside the 2 s read time-out of kQuick.
  std::this_thread::sleep_for(300ms);
  relay.queue_pull(FakeRelay::frame_answer("late frame", "late"));
  const PullResult result = pending.get();
  EXPECT_EQ(result.outcome, Outcome::frame);
  EXPECT_EQ(text_of(result.frame), "late frame");
  EXPECT_EQ(result.blob_id, "late");

  // The other end of the hold: nothing is ever queued, so after 200 ms the relay itself says no
  // frame, and the client must not have returned earlier.
  FakeRelay idle(kRoom, 200ms);
  const auto started = Clock::now();
  EXPECT_EQ(pull_once(idle.base_url()).outcome, Outcome::no_frame);
  EXPECT_GE(elapsed_ms(started), 200);
}

// Pins how the identifier is read: the header name matches in either case, blanks around the value
// go, blanks inside stay. A control character, DEL or a non-ASCII byte makes the value unusable,
// which reads as empty. The first header decides even when it is unusable; a good second one does
// not replace it.
TEST(Pull, BlobIdentifierVariants) {
  struct Case {
    const char* name;
    std::string header_lines;
    std::string expected;
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x01" "6" is two characters, "\x016" would be one.
  const std::vector<Case> cases = {
      {"missing", "", ""},
      {"plain", "X-Blob-Id: b-1\r\n", "b-1"},
      {"padded with spaces and tabs", "X-Blob-Id: \t  b-2 \t\r\n", "b-2"},
      {"lower-case name", "x-blob-id: b-3\r\n", "b-3"},
      {"capitals", "X-BLOB-ID: b-4\r\n", "b-4"},
      {"blank inside kept", "X-Blob-Id: b 5\r\n", "b 5"},
      {"only blanks", "X-Blob-Id:   \r\n", ""},
      {"control character", "X-Blob-Id: b\x01" "6\r\n", ""},
      {"DEL", "X-Blob-Id: b\x7f" "7\r\n", ""},
      {"non-ASCII", "X-Blob-Id: caf\xc3\xa9\r\n", ""},
      {"first of two", "X-Blob-Id: first\r\nX-Blob-Id: second\r\n", "first"},
      {"first of two unusable", "X-Blob-Id: \x02\r\nx-blob-id: second\r\n", ""},
  };
  for (const Case& c : cases) {
    // Each entry brings its own line ends, so an empty one still leaves a well-formed head.
    // Content-Length 5 is the length of "frame".
    RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + c.header_lines + "\r\nframe"}},
                     RawServer::Then::close);
    const PullResult result = pull_once(server.base_url());
    EXPECT_EQ(result.outcome, Outcome::frame) << c.name;
    EXPECT_EQ(result.blob_id, c.expected) << c.name;
  }
}

// The redirect carries both a body and an identifier, and the final answer has no identifier.
// Anything collected on the way and not reset would show up as "redirect body" or
// "from-the-redirect".
TEST(Pull, OnlyTheFinalAnswerAfterRedirectsCounts) {
  FakeRelay relay(kRoom);
  Answer moved = Answer::redirect(302, "/elsewhere");
  moved.headers.emplace_back("X-Blob-Id", "from-the-redirect");
  moved.body = "redirect body";
  relay.queue_pull(moved);
  // Put on the underlying server by path, since queue_pull only feeds the room's pull path.
  relay.server().enqueue("/elsewhere", FakeRelay::frame_answer("moved frame", ""));

  const PullResult result = pull_once(relay.base_url());
  EXPECT_EQ(result.outcome, Outcome::frame);
  EXPECT_EQ(text_of(result.frame), "moved frame");
  EXPECT_EQ(result.blob_id, "");
}

// A longer frame is not refused: the outcome stays a frame, cut to its first kMaxFrameBytes bytes.
// The limit counts decoded bytes, which the gzip case shows with a body that is far smaller on the
// wire.
TEST(Pull, AFrameIsCutAtTwelveMebibytes) {
  struct Case {
    const char* name;
    std::size_t decoded_size;
    bool gzipped;
    std::size_t expected_size;
  };
  const std::vector<Case> cases = {
      {"exactly the cap", kMaxFrameBytes, false, kMaxFrameBytes},
      {"one byte over", kMaxFrameBytes + 1, false, kMaxFrameBytes},
      {"gzip decoding to one byte over", kMaxFrameBytes + 1, true, kMaxFrameBytes},
  };
  for (const Case& c : cases) {
    std::string body(c.decoded_size, '\0');
    // Marks the start of each 4096-byte block with its number modulo 256, so body[4096] is 1 and
    // body[8192] is 2. A lost or moved block then shows in the comparison, while the zeros between
    // let gzip shrink the body.
    for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);
    FakeRelay relay(kRoom);
    Answer answer = FakeRelay::frame_answer(c.gzipped ? test::gzip(body) : body, "big");
    if (c.gzipped) answer.headers.emplace_back("Content-Encoding", "gzip");
    relay.queue_pull(std::move(answer));

    const PullResult result = pull_once(relay.base_url());
    // The size checks are assertions because the comparison below depends on them.
    ASSERT_EQ(result.outcome, Outcome::frame) << c.name;
    ASSERT_EQ(result.frame.size(), c.expected_size) << c.name;
    // std::equal gets only the start of the body, so the frame must not be longer, which the size
    // check has settled. The cast matters where char is signed: block 200 would otherwise compare
    // as a negative number. A single bool also keeps megabytes out of a failure message.
    EXPECT_TRUE(std::equal(result.frame.begin(), result.frame.end(), body.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        << c.name;
    EXPECT_EQ(result.blob_id, "big") << c.name;
  }
}

TEST(Pull, TheWorkersClientServesPullAfterPullOverOneConnection) {
  FakeRelay relay(kRoom);
  // The mix matters: answers without a body and answers with one must both leave the connection
  // fit for the next pull.
  relay.queue_pull(FakeRelay::no_frame_answer());
  relay.queue_pull(FakeRelay::frame_answer("one", "b1"));
  relay.queue_pull(Answer::status_only(202));
  relay.queue_pull(FakeRelay::frame_answer("two", "b2"));

  HttpClient client = make_pull_client(kQuick);
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 4; ++i) outcomes.push_back(pull_frame(client, relay.base_url(), kRoom, kDevice).outcome);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::no_frame, Outcome::frame, Outcome::other_status, Outcome::frame}));

  const auto pulls = relay.pulls();
  ASSERT_EQ(pulls.size(), 4u);
  // remote_port is the client's end as the server saw it, so equal ports mean that the four pulls
  // shared one connection.
  for (const auto& pull : pulls) EXPECT_EQ(pull.remote_port, pulls[0].remote_port);
}

// --- Probe ----------------------------------------------------------------

TEST(Probe, OnlyStatus200GivesATime) {
  // Only a 200 counts as an answer: the other success codes 202 and 204 give no time either, just
  // like an error status or a refused connection.
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: nobody listens
    bool expect_time;
  };
  Answer ok;
  ok.body = R"({"service":"relay"})";
  const std::vector<Case> cases = {
      {"200", ok, true},
      {"204", Answer::status_only(204), false},
      {"202", Answer::status_only(202), false},
      {"304", Answer::status_only(304), false},
      {"404", Answer::status_only(404), false},
      {"500", Answer::status_only(500), false},
      {"refused", std::nullopt, false},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    // In the refused case the server stays idle and the base points at the refusing port, so one
    // loop covers both kinds.
    if (c.answer) server.enqueue("/api/info", *c.answer);
    const std::string base = c.answer ? server.base_url() : refused_base();
    EXPECT_EQ(probe_relay_rtt(base, kQuick).has_value(), c.expect_time) << c.name;
  }
}

// The two delays add up: 150 + 100 = 250 ms is the least that a time covering both requests can
// be. A clock restarted at the redirect would show little more than 100. The upper bound leaves
// 150 ms for a busy machine.
TEST(Probe, TimesFromTheRequestToTheFinalHeadRedirectsIncluded) {
  LoopbackServer server;
  Answer moved = Answer::redirect(302, "/api/info-v2");
  moved.head_delay = 150ms;
  Answer ok;
  ok.head_delay = 100ms;
  server.enqueue("/api/info", moved);
  server.enqueue("/api/info-v2", ok);

  const std::optional<std::uint64_t> rtt = probe_relay_rtt(server.base_url(), kQuick);
  ASSERT_TRUE(rtt.has_value());
  EXPECT_GE(*rtt, 250u);
  EXPECT_LT(*rtt, 400u);
}

// The head arrives at once and none of the 1000 body bytes follow, so a probe that read the body
// would end only at the read time-out.
TEST(Probe, NeverWaitsForTheBody) {
  LoopbackServer server;
  Answer head_then_stall;
  head_then_stall.body = std::string(1000, 'i');
  head_then_stall.stall_after = 0;
  server.enqueue("/api/info", head_then_stall);

  const auto started = Clock::now();
  // A longer read time-out than kQuick widens the gap between ending at the head and ending at the
  // time-out.
  const std::optional<std::uint64_t> rtt = probe_relay_rtt(server.base_url(), {1s, 3s});
  ASSERT_TRUE(rtt.has_value());
  // The reported time and the duration of the call are checked apart: a probe could report the
  // head's time and still hold its caller until the time-out.
  EXPECT_LT(*rtt, 1000u);
  EXPECT_LT(elapsed_ms(started), 1500) << "well before the 3 s read time-out";
}

// --- Acknowledgement ------------------------------------------------------

TEST(Ack, BodyIsCompactJsonWithTheErrorAsAJsonString) {
  struct Case {
    const char* name;
    bool success;
    std::optional<std::string> error;
    std::string expected_body;
  };
  const std::vector<Case> cases = {
      {"success", true, std::nullopt, R"({"ack":true})"},
      {"failure without text", false, std::nullopt, R"({"ack":false})"},
      {"read stream failed", false, std::string(kReadStreamFailed), R"({"ack":false,"error":"Read stream failed"})"},
      {"quotes and backslash", false, R"(bad "tag" \ here)", R"({"ack":false,"error":"bad \"tag\" \\ here"})"},
      {"control characters", false, std::string("a\nb\tc\x01" "d\x1f"), R"({"ack":false,"error":"a\nb\tc\u0001d\u001f"})"},
      {"non-ASCII and slash unchanged", false, "剪贴板写入失败 é/ü", R"({"ack":false,"error":"剪贴板写入失败 é/ü"})"},
      {"invalid UTF-8 replaced", false, std::string("x\xffy"), "{\"ack\":false,\"error\":\"x\xEF\xBF\xBDy\"}"},
      {"empty text", false, std::string(), R"({"ack":false,"error":""})"},
  };
  for (const Case& c : cases) {
    FakeRelay relay(kRoom);
    send_ack(relay.base_url(), kRoom, "blob-7", c.success, c.error, kQuick);
    // send_ack returns only when the exchange is over, so the record can be read without waiting.
    const auto acks = relay.acks();
    ASSERT_EQ(acks.size(), 1u) << c.name;
    EXPECT_EQ(acks[0].method, "POST") << c.name;
    EXPECT_EQ(acks[0].target, std::string("/api/relay/") + kRoom + "/ack/blob-7") << c.name;
    EXPECT_EQ(acks[0].body, c.expected_body) << c.name;
    // header gives a null pointer for an absent header, hence the assertion before it is
    // dereferenced.
    ASSERT_NE(acks[0].header("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*acks[0].header("Content-Type"), "application/json") << c.name;
    // The device hash goes with the pull only; an acknowledgement must not carry it.
    EXPECT_EQ(acks[0].header("X-Device-Hash"), nullptr) << c.name;
  }
}

TEST(Ack, AnEmptyBlobIdentifierSendsNothing) {
  FakeRelay relay(kRoom);
  send_ack(relay.base_url(), kRoom, "", true, std::nullopt, kQuick);
  // Different success, error and base than the call before: the empty identifier alone decides,
  // and the call returns normally.
  send_ack(refused_base(), kRoom, "", false, "nothing", kQuick);
  EXPECT_TRUE(relay.server().requests().empty());
}

// The blob identifier comes from the relay: it must stay one path segment, and
// apart from what would change or break the request it goes in as the relay
// sent it. The request line is read as it arrived on the socket, before any
// server could decode it.
TEST(Ack, TheBlobIdentifierGoesIntoOnePathSegmentEncodingOnlyWhatItMust) {
  struct Case {
    std::string blob_id;
    std::string sent_as;
  };
  // The first two rows are the characters that RFC 3986 allows unescaped in a path segment. A
  // segment of exactly "." or ".." is escaped because URL handling would resolve it away, while
  // "..." and ".x." are ordinary names. A percent sign becomes %25, so "%2F" travels as "%252F"
  // and a decoder gets the original text back, not a slash.
  const std::vector<Case> cases = {
      {"AZaz09-._~", "AZaz09-._~"},
      {":@!$&'()*+,;=", ":@!$&'()*+,;="},
      {"a/b", "a%2Fb"},
      {"../../info", "..%2F..%2Finfo"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {".x.", ".x."},
      {"x?y=1#z", "x%3Fy=1%23z"},
      {"a b\tc", "a%20b%09c"},
      {"100%", "100%25"},
      {"%2F", "%252F"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {std::string("\x01\x1f\x7f") + "\xc3\xa9", "%01%1F%7F%C3%A9"},
  };
  // The single configured answer serves all the cases, as the count at the end confirms.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, RawServer::Then::close);
  for (const Case& c : cases) {
    send_ack(server.base_url(), kRoom, c.blob_id, true, std::nullopt, kQuick);
    const std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty()) << c.blob_id;
    // The server is shared, so the last request belongs to the current case.
    const std::string& raw = requests.back();
    const std::string request_line = raw.substr(0, raw.find("\r\n"));
    EXPECT_EQ(request_line, std::string("POST /api/relay/") + kRoom + "/ack/" + c.sent_as + " HTTP/1.1") << c.blob_id;
  }
  // Looking only at the last request would miss an identifier that was sent twice; the total does
  // not.
  EXPECT_EQ(server.requests().size(), cases.size());
}

// The call blocks its caller, so a relay that stays silent costs exactly one read time-out. The
// single recorded request shows that it is not tried again.
TEST(Ack, ASilentRelayHoldsTheCallerForTheReadTimeOutOnly) {
  FakeRelay relay(kRoom);
  // Set for the full path of this one identifier, so the silence applies to it alone.
  relay.server().enqueue(relay.ack_path_prefix() + "slow", Answer::never_answering());
  const auto started = Clock::now();
  send_ack(relay.base_url(), kRoom, "slow", true, std::nullopt, {1s, testing::kCheckedReadTimeOut});
  const long took = elapsed_ms(started);
  EXPECT_GE(took, testing::kCheckedReadTimeOut.count());
  EXPECT_LE(took, testing::kCheckedReadTimeOut.count() * 11 / 10);
  EXPECT_EQ(relay.acks().size(), 1u);
}

// --- Certificates ---------------------------------------------------------

enum class ControlTrust {
  server_certificate,     // exactly the test server's certificate
  libcurl_defaults,       // the CA file and directory compiled into libcurl
  openssl_default_paths,  // OpenSSL's default file and directory, which SSL_CERT_FILE and SSL_CERT_DIR move
};

// libcurl calls this while it prepares the TLS connection. OpenSSL looks up SSL_CERT_FILE and
// SSL_CERT_DIR from here on, so they must be set before the transfer starts. A return other than
// CURLE_OK ends the transfer with that code.
CURLcode use_openssl_default_paths(CURL*, void* ssl_context, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_context)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The status of GET `url` from a bare libcurl handle that trusts what `trust`
// names (0: no answer). It shows that a test server is sound and that its root
// reaches a client looking in that place, so a refusal by the relay client is
// its own doing.
long control_status(const std::string& url, ControlTrust trust, const std::string& certificate_pem = {}) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, since this also runs on the helper thread of
  // with_system_certificates.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
  // curl_easy_setopt is variadic and needs a plain function pointer, which the unary plus makes of
  // the lambda. Returning the full size reports the body as taken; without a callback libcurl
  // would print it to standard output.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  // CURL_BLOB_COPY makes libcurl keep its own copy, so this local struct may go out of scope. The
  // const_cast only satisfies the struct's pointer type.
  curl_blob certificate{const_cast<char*>(certificate_pem.data()), certificate_pem.size(), CURL_BLOB_COPY};
  switch (trust) {
    case ControlTrust::server_certificate:
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &certificate);
      // Removes the built-in directory as well, which leaves the given certificate as the only
      // root.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      break;
    case ControlTrust::libcurl_defaults:
      // Nothing to set: a new handle starts out with the compiled-in locations.
      break;
    case ControlTrust::openssl_default_paths:
      // Both of libcurl's own sources are cleared, so a 200 proves that the root came in through
      // OpenSSL's default paths.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_openssl_default_paths);
      break;
  }
  long status = 0;
  // The status stays 0 unless the whole transfer succeeds, so a failed handshake cannot pass for
  // an answer.
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  return status;
}

// The relay client's own view of a failure, to tell a refused certificate
// from any other failure.
std::string client_error(const std::string& url) {
  // Pull and probe report only that they failed; the result of HttpClient keeps the error text, in
  // which the tests look for the word "certificate".
  HttpClient client(kQuick);
  HttpRequest request;
  request.url = url;
  return client.send(request).error;
}

// A relay whose certificate no public root vouches for: nothing is sent to it.
TEST(Certificates, ASelfSignedRelayGivesNoProbeTimeAndFailsThePull) {
  FakeRelay relay(kRoom, 200ms, test::Transport::https);
  // Ready to be served, so a pull that got through the handshake would come back with a frame.
  relay.queue_pull(FakeRelay::frame_answer("frame", "blob-1"));
  ASSERT_EQ(control_status(relay.base_url() + "/api/info", ControlTrust::server_certificate, relay.certificate_pem()),
            200);

  EXPECT_FALSE(probe_relay_rtt(relay.base_url(), kQuick).has_value());
  EXPECT_EQ(pull_once(relay.base_url()).outcome, Outcome::failed);
  // Returns nothing to check; whether it was sent shows in the request count at the end.
  send_ack(relay.base_url(), kRoom, "blob-1", true, std::nullopt, kQuick);
  EXPECT_NE(client_error(relay.base_url() + "/api/info").find("certificate"), std::string::npos);
  // Only the control's request got through the handshake.
  EXPECT_EQ(relay.server().requests().size(), 1u);
}

// Sets a variable for one scope and puts the former state back at its end. Only the pointer to the
// name is kept, so the name has to outlive the object, as a string literal does.
struct EnvironmentVariable {
  const char* name;
  // Empty when the variable was not set, which is different from set to an empty text: the
  // destructor unsets it in the first case and restores it in the second.
  std::optional<std::string> old_value;
  EnvironmentVariable(const char* n, const std::string& value) : name(n) {
    // Copied before setenv, which may invalidate the text that getenv points at.
    if (const char* old = ::getenv(name)) old_value = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (old_value) {
      ::setenv(name, old_value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
};

// Runs `check` on a thread of its own whose /etc/ssl/certs is `directory`: a
// private mount namespace, so nothing else on the machine sees the change. The
// text says why it could not be done (no CAP_SYS_ADMIN, no such directory);
// empty when `check` ran.
std::string with_system_certificates(const std::filesystem::path& directory, const std::function<void()>& check) {
  std::string refused;
  // unshare moves only the calling thread into the new namespace, which goes away with the thread;
  // the test's own thread could not simply step back out. Making the mounts private has to precede
  // the bind mount, or shared propagation could carry it back to the rest of the machine. The join
  // also makes it possible to read `refused` afterwards without a lock.
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      refused = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refused = std::string("making the mounts private: ") + std::strerror(errno);
    } else if (::mount(directory.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
      refused = std::string("bind-mounting /etc/ssl/certs: ") + std::strerror(errno);
    } else {
      // A failed ASSERT inside `check` leaves only `check`, so `refused` stays empty and the
      // caller takes it as having run.
      check();
    }
  }).join();
  return refused;
}

// A root that only the machine's own trust settings supply is not trusted:
// neither one in the system's CA file and directory (which libcurl reads by
// default) nor one that SSL_CERT_FILE and SSL_CERT_DIR point at (which OpenSSL
// reads for its default paths). Each control shows the root does reach a
// client that looks there.
TEST(Certificates, RootsOfTheMachineOrTheEnvironmentAreNotTrusted) {
  FakeRelay relay(kRoom, 200ms, test::Transport::https);
  const std::string info = relay.base_url() + "/api/info";

  // The certificate as a CA file and as a hashed CA directory entry, in a
  // fresh directory of its own.
  const testing::ScopedHome scratch;
  const std::filesystem::path directory = scratch.path() / "certs";
  BIO* pem = BIO_new_mem_buf(relay.certificate_pem().data(), static_cast<int>(relay.certificate_pem().size()));
  X509* certificate = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
  // Freed before the assertion, so a failed parse does not leak it.
  BIO_free(pem);
  ASSERT_NE(certificate, nullptr);
  // OpenSSL finds a certificate in a directory by its file name: the subject's hash in eight hex
  // digits, a dot and a counter, such as 1a2b3c4d.0. With the closing zero that takes 11 of the 16
  // characters.
  char hashed_name[16];
  std::snprintf(hashed_name, sizeof hashed_name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  // The same certificate under two names: the first is read as one file, the second is found by
  // the hash lookup in the directory.
  for (const std::string& name : {std::string("ca-certificates.crt"), std::string(hashed_name)}) {
    scratch.write(std::filesystem::path("certs") / name, relay.certificate_pem());
  }

  // Checks the error text as well, so that a failure for some other reason is not taken for
  // distrust of the root.
  const auto expect_refused = [&](const char* source) {
    EXPECT_FALSE(probe_relay_rtt(relay.base_url(), kQuick).has_value()) << source;
    EXPECT_EQ(pull_once(relay.base_url()).outcome, Outcome::failed) << source;
    EXPECT_NE(client_error(info).find("certificate"), std::string::npos) << source;
  };

  {
    // The enclosing block restores both variables before the second half, where only the mount may
    // supply the root.
    const EnvironmentVariable file("SSL_CERT_FILE", (directory / "ca-certificates.crt").string());
    const EnvironmentVariable dir("SSL_CERT_DIR", directory.string());
    ASSERT_EQ(control_status(info, ControlTrust::openssl_default_paths), 200);
    expect_refused("SSL_CERT_FILE and SSL_CERT_DIR");
  }

  const std::string refused = with_system_certificates(directory, [&] {
    ASSERT_EQ(control_status(info, ControlTrust::libcurl_defaults), 200);
    expect_refused("/etc/ssl/certs");
  });
  // Replacing the directory needs privileges that a build machine may lack, so this half is
  // skipped, not failed. The half with the environment variables has run by then.
  if (!refused.empty()) GTEST_SKIP() << "the system's CA directory cannot be replaced here: " << refused;
  // One control for each of the two sources; the client's own attempts add nothing.
  EXPECT_EQ(relay.server().requests().size(), 2u) << "only the controls got through the handshake";
}

// --- Common to the three requests -----------------------------------------

TEST(RelayRequests, TrailingSlashesOfTheBaseAreDropped) {
  // A slash that was kept would show in the target: "///" and "/api/info" would make
  // "////api/info". The recorded targets have to match in the order of the calls too.
  for (const std::string suffix : {"", "/", "//", "///"}) {
    FakeRelay relay(kRoom);
    const std::string base = relay.base_url() + suffix;
    EXPECT_TRUE(probe_relay_rtt(base, kQuick).has_value()) << suffix;
    // Queued so that the pull is answered at once instead of being held.
    relay.queue_pull(FakeRelay::no_frame_answer());
    EXPECT_EQ(pull_once(base).outcome, Outcome::no_frame) << suffix;
    send_ack(base, kRoom, "b1", true, std::nullopt, kQuick);

    std::vector<std::string> targets;
    for (const auto& request : relay.server().requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/info", std::string("/api/relay/") + kRoom + "/pull",
                                                 std::string("/api/relay/") + kRoom + "/ack/b1"}))
        << suffix;
  }
}

// A base without a scheme must not be taken for plain http, which would send
// the room and the device hash in the clear: every request fails before
// anything leaves the program.
TEST(RelayRequests, ABaseWithoutAnHttpOrHttpsSchemeFailsEveryRequest) {
  FakeRelay relay(kRoom);
  const std::string address = "127.0.0.1:" + std::to_string(relay.server().port());
  // The first three lead to the relay's real address once a client guesses http, and would then
  // show up in its record. The last two do have a scheme, but not one of the two allowed.
  const std::vector<std::string> bases = {address, "localhost:" + std::to_string(relay.server().port()),
                                          "//" + address, "ftp://" + address, "file:///tmp"};
  for (const std::string& base : bases) {
    EXPECT_FALSE(probe_relay_rtt(base, kQuick).has_value()) << base;
    EXPECT_EQ(pull_once(base).outcome, Outcome::failed) << base;
    send_ack(base, kRoom, "b1", true, std::nullopt, kQuick);
  }
  EXPECT_TRUE(relay.server().requests().empty());
  // The same address with its scheme is served.
  EXPECT_TRUE(probe_relay_rtt("http://" + address, kQuick).has_value());
}

// The production instances: probe 2,200 / 2,500 ms, pull 6 s / 32 s, ack
// 4 s / 4 s. Each connect and read time-out that fits in a test is observed
// against a relay that never completes the handshake or never answers; all
// run at once.
TEST(RelayRequests, TheProductionInstancesCarryTheirTimeOuts) {
  // The 32 s read time-out is too long to wait for, so the value is compared; the other time-outs
  // are measured below.
  EXPECT_EQ(make_pull_client().timeouts(), (HttpTimeouts{6s, 32s}));

  // A connection to this listener never gets established and uses up the connect time-out. The
  // silent server does accept, so there it is the read time-out that runs out.
  test::UnacceptedListener unaccepted;
  LoopbackServer silent;
  silent.set_fallback("/", Answer::never_answering());

  // Starts the call on its own thread at once and hands back its duration. Side by side the five
  // calls take about 6 s, one after another they would take 18.7 s. The call is copied into the
  // task because the parameter is gone once this lambda returns.
  const auto timed = [](auto call) {
    return std::async(std::launch::async, [call] {
      const auto started = Clock::now();
      call();
      return elapsed_ms(started);
    });
  };
  auto probe_connect = timed([&] { EXPECT_FALSE(probe_relay_rtt(unaccepted.base_url()).has_value()); });
  auto probe_read = timed([&] { EXPECT_FALSE(probe_relay_rtt(silent.base_url()).has_value()); });
  auto ack_connect = timed([&] { send_ack(unaccepted.base_url(), kRoom, "b", true, std::nullopt); });
  auto ack_read = timed([&] { send_ack(silent.base_url(), kRoom, "b", true, std::nullopt); });
  auto pull_connect = timed([&] {
    HttpClient client = make_pull_client();
    EXPECT_EQ(pull_frame(client, unaccepted.base_url(), kRoom, kDevice).outcome, Outcome::failed);
  });

  // From 5 ms below to a tenth above: 2200 accepts 2195 to 2420.
  const auto expect_near = [](long took, long expected, const char* what) {
    EXPECT_GE(took, expected - 5) << what;  // connect time-outs run on libcurl's own millisecond timer
    EXPECT_LE(took, expected + expected / 10) << what;
  };
  expect_near(probe_connect.get(), 2200, "probe connect");
  expect_near(probe_read.get(), 2500, "probe read");
  expect_near(ack_connect.get(), 4000, "ack connect");
  expect_near(ack_read.get(), 4000, "ack read");
  expect_near(pull_connect.get(), 6000, "pull connect");
}

}  // namespace
}  // namespace pixlatch::relay
