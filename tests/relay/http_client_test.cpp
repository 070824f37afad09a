/*
 * Runs an HTTP client against servers on the loopback interface and checks both sides: the outcome
 * the client reports and the requests the server saw. Most tests script answers for certain paths
 * first, then send, then compare. An outcome is complete, failed, or body_failed when the head
 * arrived but the body did not come through. Several tests keep one client for all their cases on
 * purpose, because state left by one request must not spoil the next. The last tests use TLS
 * servers with certificates made on the spot to check which roots the client trusts.
 */
#include "relay/http_client.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_certificates.hpp"
#include "support/timing.hpp"

namespace pixlatch::relay {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::LoopbackServer;
using test::RawServer;
using Outcome = HttpResponse::Outcome;
using Clock = std::chrono::steady_clock;

// Sets nothing but the URL, so tests that use it also rely on the defaults, GET among them.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Cuts to whole milliseconds, so a wait of 400.9 ms counts as 400.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(HttpClient, SpeaksHttp11WithTheCommonHeadersAndIgnoresProxySettings) {
  RawServer server({{"HTTP/1.1 204 No Content\r\n\r\n"}}, RawServer::Then::close);
  // A proxy that would refuse every connection: the request only gets through without it.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(test::refused_port());
  // Set before the client is built, so that neither its construction nor its request may pick up
  // the proxy. The variables belong to the whole process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, dead_proxy.c_str(), 1);

  // The first duration bounds setting up the connection, the second each wait for data.
  HttpClient client({1s, 2s});
  HttpRequest request = get(server.base_url() + "/some/path");
  request.headers = {{"X-First", "1"}, {"X-Second", "2"}};
  const HttpResponse response = client.send(request);

  // Comes before the first ASSERT, which leaves the test when it fails and would otherwise leave
  // the dead proxy set for the tests after it.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
  EXPECT_EQ(response.status, 204);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  EXPECT_TRUE(raw.starts_with("GET /some/path HTTP/1.1\r\n")) << raw;
  EXPECT_NE(raw.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nUser-Agent: Pixlatch/" PIXLATCH_VERSION "\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nAccept: */*\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << raw;
  // Compares positions, as the headers have to go out in the order in which the request lists
  // them.
  EXPECT_LT(raw.find("\r\nX-First: 1\r\n"), raw.find("\r\nX-Second: 2\r\n")) << raw;
}

TEST(HttpClient, OneInstanceKeepsItsConnectionAliveAndANewInstanceOpensItsOwn) {
  LoopbackServer server;
  Answer hello;
  hello.body = "hello";
  server.set_fallback("/", hello);

  HttpClient client({1s, 2s});
  std::vector<long> opened;
  for (int i = 0; i < 3; ++i) {
    const HttpResponse response = client.send(get(server.base_url() + "/ping"));
    ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
    EXPECT_EQ(text_of(response.body), "hello");
    opened.push_back(response.connections_opened);
  }
  // The count is per request and not a running total: the first request opens the connection, the
  // other two reuse it.
  EXPECT_EQ(opened, (std::vector<long>{1, 0, 0}));

  HttpClient other({1s, 2s});
  EXPECT_EQ(other.send(get(server.base_url() + "/ping")).connections_opened, 1);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The port on the client's side identifies a TCP connection, so the server's view confirms what
  // the client counted.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[0].remote_port, requests[2].remote_port);
  EXPECT_NE(requests[0].remote_port, requests[3].remote_port);
}

TEST(HttpClient, BodiesAreDecodedAndCutAtTheLimitWithoutAnError) {
  constexpr std::size_t kLimit = 1000;
  struct Case {
    const char* name;
    std::string body;  // what the answer decodes to
    bool gzipped;
    std::size_t expected_size;
    bool expected_cut;
  };
  // 5000 equal bytes shrink to a few when compressed, far below the limit of 1000, so a limit
  // applied to the received bytes would never cut this body.
  const std::string zeros(5 * kLimit, '\0');
  const std::vector<Case> cases = {
      {"shorter than the limit", std::string(kLimit - 1, 'a'), false, kLimit - 1, false},
      {"exactly the limit", std::string(kLimit, 'b'), false, kLimit, false},
      {"one byte over", std::string(kLimit + 1, 'c'), false, kLimit, true},
      {"gzip, small", "compressed text", true, 15, false},
      // The limit counts decoded bytes, not the few compressed ones.
      {"gzip, decodes past the limit", zeros, true, kLimit, true},
      {"empty", "", false, 0, false},
  };
  LoopbackServer server;
  // One instance for all cases: a cut body ends its transfer early, and the
  // next request must not trip over the rest of it.
  HttpClient client({1s, 2s});
  for (const Case& c : cases) {
    Answer answer;
    answer.body = c.gzipped ? test::gzip(c.body) : c.body;
    if (c.gzipped) answer.headers = {{"Content-Encoding", "gzip"}};
    server.enqueue("/body", answer);

    HttpRequest request = get(server.base_url() + "/body");
    request.max_body_bytes = kLimit;
    const HttpResponse response = client.send(request);
    ASSERT_EQ(response.outcome, Outcome::complete) << c.name << ": " << response.error;
    EXPECT_EQ(response.body.size(), c.expected_size) << c.name;
    // What is kept has to be the beginning of the body, not just the right number of bytes.
    EXPECT_EQ(text_of(response.body), c.body.substr(0, c.expected_size)) << c.name;
    // A body of exactly 1000 bytes is not marked as cut; it takes a byte beyond the limit.
    EXPECT_EQ(response.body_cut, c.expected_cut) << c.name;
  }
}

TEST(HttpClient, ABrokenGzipBodyIsABodyFailure) {
  LoopbackServer server;
  Answer answer;
  answer.headers = {{"Content-Encoding", "gzip"}};
  answer.body = "this is not gzip at all";
  server.enqueue("/bad", answer);

  HttpClient client({1s, 2s});
  const HttpResponse response = client.send(get(server.base_url() + "/bad"));
  // The head arrived whole, so the status stays 200 and only the body counts as failed.
  EXPECT_EQ(response.outcome, Outcome::body_failed);
  EXPECT_EQ(response.status, 200);
}

// The read time-out bounds each wait for data, the wait for the head included.
TEST(HttpClient, SilenceLongerThanTheReadTimeOutFailsOnTime) {
  constexpr auto kRead = testing::kCheckedReadTimeOut;
  LoopbackServer server;
  Answer stalls_mid_body;
  stalls_mid_body.body = std::string(100, 'x');
  // Sends 10 of the 100 bytes and then falls silent.
  stalls_mid_body.stall_after = 10;
  server.enqueue("/mid-body", stalls_mid_body);
  server.enqueue("/never", Answer::never_answering());
  RawServer head_then_silence({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}}, RawServer::Then::hold_open);

  struct Case {
    const char* name;
    std::string url;
    Outcome expected;
  };
  // The outcome depends on how far the answer came: without a head the request failed, with one
  // only its body did.
  const std::vector<Case> cases = {
      {"never answers", server.base_url() + "/never", Outcome::failed},
      {"head, then silence", head_then_silence.base_url() + "/", Outcome::body_failed},
      {"silence in the middle of the body", server.base_url() + "/mid-body", Outcome::body_failed},
  };
  Answer ok;
  ok.body = "ok";
  server.set_fallback("/ok", ok);
  // One instance for all cases: after a time-out it must start afresh.
  HttpClient client({1s, kRead});
  for (const Case& c : cases) {
    const auto started = Clock::now();
    const HttpResponse response = client.send(get(c.url));
    const long took = elapsed_ms(started);
    EXPECT_EQ(response.outcome, c.expected) << c.name;
    // The lower bound catches a client that gives up early; the upper one, 10 percent above the
    // time-out, catches a timer that is checked too rarely or started late.
    EXPECT_GE(took, kRead.count()) << c.name;
    EXPECT_LE(took, kRead.count() * 11 / 10) << c.name;

    // Sent on the client that has just timed out, to show that the broken transfer leaves nothing
    // behind that harms the next one.
    const HttpResponse next = client.send(get(server.base_url() + "/ok"));
    EXPECT_EQ(next.outcome, Outcome::complete) << c.name;
    EXPECT_EQ(text_of(next.body), "ok") << c.name;
  }
}

TEST(HttpClient, ASlowButSteadyBodyNeverTimesOut) {
  LoopbackServer server;
  Answer trickle;
  trickle.body = "fourteen bytes";
  // Fourteen bytes at 150 ms each take about 2100 ms, over five times the read time-out of 400 ms,
  // yet no single wait comes near it. A limit on the whole transfer would fail this test.
  trickle.byte_interval = 150ms;
  server.enqueue("/slow", trickle);

  HttpClient client({1s, 400ms});
  const auto started = Clock::now();
  const HttpResponse response = client.send(get(server.base_url() + "/slow"));
  ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
  EXPECT_EQ(text_of(response.body), "fourteen bytes");
  EXPECT_GE(elapsed_ms(started), 2000);
}

TEST(HttpClient, TheConnectTimeOutBoundsTheConnectionSetUp) {
  test::UnacceptedListener listener;
  // The time-outs lie far apart, so that an end after about 300 ms can only come from the one for
  // connecting and not from the 5 seconds for reading.
  HttpClient client({300ms, 5s});
  const auto started = Clock::now();
  const HttpResponse response = client.send(get(listener.base_url() + "/"));
  const long took = elapsed_ms(started);
  EXPECT_EQ(response.outcome, Outcome::failed);
  EXPECT_GE(took, 295);  // libcurl's own timer, which may fire a millisecond early
  EXPECT_LE(took, 400);
}

TEST(HttpClient, TransportFailuresAndErrorStatusesFail) {
  LoopbackServer server;
  server.enqueue("/404", Answer::status_only(404));
  server.enqueue("/500", Answer::status_only(500));
  server.enqueue("/399", Answer::status_only(399));
  struct Case {
    const char* name;
    std::string url;
    Outcome expected;
    long status;
  };
  // Status 0 stands for having no HTTP answer at all. An error status fails the request but is
  // still reported, and 399 and 404 show that the line lies between the 3xx and 4xx codes.
  const std::vector<Case> cases = {
      {"refused port", "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/", Outcome::failed, 0},
      {"not a URL", "not a url at all", Outcome::failed, 0},
      {"a scheme other than http(s)", "file:///etc/hostname", Outcome::failed, 0},
      {"status 404", server.base_url() + "/404", Outcome::failed, 404},
      {"status 500", server.base_url() + "/500", Outcome::failed, 500},
      {"status 399 is an answer", server.base_url() + "/399", Outcome::complete, 399},
  };
  for (const Case& c : cases) {
    HttpClient client({1s, 1s});
    const HttpResponse response = client.send(get(c.url));
    EXPECT_EQ(response.outcome, c.expected) << c.name;
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.expected == Outcome::failed) {
      EXPECT_FALSE(response.error.empty()) << c.name;
    }
  }
}

TEST(HttpClient, AnInterimHeadIsSkipped) {
  // Both heads come in one piece, so the client has to tell them apart by their content and not by
  // when they arrive.
  RawServer server({{"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: 2\r\n\r\nok"}},
                   RawServer::Then::close);
  HttpClient client({1s, 1s});
  const HttpResponse response = client.send(get(server.base_url() + "/"));
  ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text_of(response.body), "ok");
  // Headers of the interim head must be dropped, not merged with those of the final one.
  EXPECT_EQ(find_header(response.headers, "x-interim"), nullptr);
  ASSERT_NE(find_header(response.headers, "x-final"), nullptr);
  // Names match whatever their case, but the value keeps the blank after the colon, so callers
  // that compare values have to allow for it.
  EXPECT_EQ(*find_header(response.headers, "x-final"), " 2");
}

// A chain /hop0 -> /hop1 -> ... of redirect answers, then `last` at /hop<n>.
void script_chain(LoopbackServer& server, const std::vector<int>& statuses, Answer last) {
  // With the statuses {301, 302}, /hop0 leads to /hop1 and that to /hop2, where the last answer
  // waits.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    Answer hop = Answer::redirect(statuses[i], "/hop" + std::to_string(i + 1));
    // Each redirect carries a header and a body of its own, so that a client which mixes them into
    // the final answer is found out.
    hop.headers.emplace_back("X-Blob-Id", "from-the-redirect");
    hop.body = "redirect body";
    server.enqueue("/hop" + std::to_string(i), hop);
  }
  server.enqueue("/hop" + std::to_string(statuses.size()), std::move(last));
}

TEST(HttpClient, FollowsUpToFourRedirectsInARowWithGet) {
  Answer final_answer;
  final_answer.body = "the end";
  struct Case {
    const char* name;
    std::vector<int> redirects;
    Answer last;
    Outcome expected;
    long status;
  };
  // After four redirects even 300 and 304 fail, though elsewhere they count as answers, and the
  // status is then reported as 0. A 399 in the same place is still an answer, so the rule does not
  // cover the whole 3xx range.
  const std::vector<Case> cases = {
      {"301", {301}, final_answer, Outcome::complete, 200},
      {"302", {302}, final_answer, Outcome::complete, 200},
      {"303", {303}, final_answer, Outcome::complete, 200},
      {"307", {307}, final_answer, Outcome::complete, 200},
      {"308", {308}, final_answer, Outcome::complete, 200},
      {"four in a row", {301, 302, 307, 308}, final_answer, Outcome::complete, 200},
      {"a fifth redirect in a row fails", {301, 302, 303, 307}, Answer::redirect(308, "/elsewhere"), Outcome::failed, 0},
      {"a fifth 304 in a row fails", {301, 302, 303, 307}, Answer::status_only(304), Outcome::failed, 0},
      {"a fifth 300 with location fails", {301, 301, 301, 301}, Answer::redirect(300, "/x"), Outcome::failed, 0},
      {"399 after four is the answer", {301, 301, 301, 301}, Answer::status_only(399), Outcome::complete, 399},
      {"404 after a redirect fails", {302}, Answer::status_only(404), Outcome::failed, 404},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    script_chain(server, c.redirects, c.last);
    HttpClient client({1s, 2s});
    const HttpResponse response = client.send(get(server.base_url() + "/hop0"));
    EXPECT_EQ(response.outcome, c.expected) << c.name << ": " << response.error;
    EXPECT_EQ(response.status, c.status) << c.name;
    if (response.outcome == Outcome::complete) {
      // Only the final answer counts: its body, its headers.
      EXPECT_EQ(text_of(response.body), c.last.body) << c.name;
      EXPECT_EQ(find_header(response.headers, "X-Blob-Id"), nullptr) << c.name;
      // Redirect bodies are read to their end, so one connection serves the whole chain.
      EXPECT_EQ(response.connections_opened, 1) << c.name;
    }
    for (const auto& request : server.requests()) {
      EXPECT_EQ(request.method, "GET") << c.name;
    }
    // One request per redirect plus one for the last answer. With four redirects that makes five,
    // so the target of a fifth is never asked for.
    EXPECT_EQ(server.requests().size(), c.redirects.size() + 1) << c.name;
  }
}

TEST(HttpClient, OtherRedirectAnswersAreTheAnswer) {
  struct Case {
    const char* name;
    Answer answer;
  };
  // Without a location there is nowhere to go, so a status that is otherwise followed becomes the
  // answer.
  Answer moved_without_location = Answer::status_only(301);
  const std::vector<Case> cases = {
      {"300 with location", Answer::redirect(300, "/target")},
      {"304 with location", Answer::redirect(304, "/target")},
      {"305 with location", Answer::redirect(305, "/target")},
      {"301 without location", moved_without_location},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.enqueue("/start", c.answer);
    HttpClient client({1s, 2s});
    const HttpResponse response = client.send(get(server.base_url() + "/start"));
    EXPECT_EQ(response.outcome, Outcome::complete) << c.name;
    EXPECT_EQ(response.status, c.answer.status) << c.name;
    // The status alone would not show a target that was fetched and then ignored, so the server's
    // record is checked too.
    EXPECT_EQ(server.requests_under("/target").size(), 0u) << c.name;
  }
}

TEST(HttpClient, RelativeAndAbsoluteLocationsAreResolvedAgainstTheCurrentUrl) {
  LoopbackServer other;
  Answer elsewhere;
  elsewhere.body = "other server";
  other.enqueue("/landing", elsewhere);

  struct Case {
    const char* name;
    std::string location;
    std::string lands_on;
  };
  // All of them start from /dir/start: "sibling" replaces the last segment, "../up" also leaves
  // /dir. The server looks answers up by path alone, so "/q?x=1" is scripted as /q.
  const std::vector<Case> cases = {
      {"absolute path", "/top", "/top"},
      {"relative to the directory", "sibling", "/dir/sibling"},
      {"parent directory", "../up", "/up"},
      {"with a query", "/q?x=1", "/q"},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.enqueue("/dir/start", Answer::redirect(302, c.location));
    Answer landed;
    landed.body = "landed";
    server.enqueue(c.lands_on, landed);
    HttpClient client({1s, 2s});
    const HttpResponse response = client.send(get(server.base_url() + "/dir/start"));
    ASSERT_EQ(response.outcome, Outcome::complete) << c.name << ": " << response.error;
    EXPECT_EQ(text_of(response.body), "landed") << c.name;
  }

  LoopbackServer server;
  server.enqueue("/start", Answer::redirect(307, other.base_url() + "/landing"));
  HttpClient client({1s, 2s});
  const HttpResponse response = client.send(get(server.base_url() + "/start"));
  ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
  EXPECT_EQ(text_of(response.body), "other server");
  // One connection for each server, since the connection to the first cannot serve another port.
  EXPECT_EQ(response.connections_opened, 2);
}

TEST(HttpClient, PostSendsItsBodyAndDoesNotFollowRedirects) {
  LoopbackServer server;
  server.enqueue("/post", Answer::redirect(307, "/moved"));
  HttpClient client({1s, 2s});
  HttpRequest request;
  request.method = HttpRequest::Method::post;
  request.url = server.base_url() + "/post";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(2000, 'j');  // big enough that libcurl would ask for 100-continue
  const auto started = Clock::now();
  const HttpResponse response = client.send(request);
  // A client that asked for 100-continue would hold the body back while it waited for a reply that
  // this server is not scripted to send.
  EXPECT_LT(elapsed_ms(started), 500);
  EXPECT_EQ(response.outcome, Outcome::complete);
  // For a POST the redirect itself is the answer, and the single recorded request shows that the
  // body was not sent a second time.
  EXPECT_EQ(response.status, 307);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, request.body);
  ASSERT_NE(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Expect"), nullptr);
}

TEST(HttpClient, SkippingTheBodyEndsTheRequestOnceTheHeadIsIn) {
  LoopbackServer server;
  Answer head_then_stall;
  head_then_stall.body = std::string(100, 'x');
  // The head goes out, but not one byte of the body follows.
  head_then_stall.stall_after = 0;
  server.enqueue("/head", head_then_stall);

  HttpClient client({1s, 3s});
  HttpRequest request = get(server.base_url() + "/head");
  request.body_reading = BodyReading::skip;
  const auto started = Clock::now();
  const HttpResponse response = client.send(request);
  // Well below the read time-out of 3 seconds, so the request was ended by the head and not by the
  // silence after it.
  EXPECT_LT(elapsed_ms(started), 500);
  EXPECT_EQ(response.outcome, Outcome::complete) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  // The time of the head comes from the same steady clock as the start, which makes the two
  // comparable.
  EXPECT_GE(response.head_received, started);
}

// The certificates of a PEM text: each one's DER bytes with its subject as
// text, in order.
std::vector<std::pair<std::string, std::string>> certificates_in(std::string_view pem) {
  std::vector<std::pair<std::string, std::string>> found;
  // The BIO reads the caller's memory without copying it, so the text has to stay alive until the
  // loop is done.
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The call returns null at the end of the text but also at a certificate it cannot decode, so a
  // damaged one ends the list early and shows up as missing.
  while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer itself; the bytes are copied into the
    // result before it is freed below.
    const int length = i2d_X509(certificate, &der);
    char subject[256] = {};
    // Cut to fit the buffer, which does no harm: the subject only serves messages, while the DER
    // bytes identify the certificate.
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    if (length > 0) found.emplace_back(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)), subject);
    OPENSSL_free(der);
    X509_free(certificate);
  }
  BIO_free(text);
  return found;
}

// The subjects of the certificates in `wanted` that `present` lacks.
std::vector<std::string> missing_from(const std::map<std::string, std::string>& present,
                                      const std::map<std::string, std::string>& wanted) {
  std::vector<std::string> missing;
  for (const auto& [der, subject] : wanted) {
    // Looks up by the DER bytes, as two different certificates may carry the same subject.
    if (!present.contains(der)) missing.push_back(subject);
  }
  return missing;
}

// The built-in roots are every certificate of the roots directory that the
// build read (Debian's Mozilla set unless the build named another), each one
// whole: a fault in bundling them (a lost line break that runs two
// certificates together, a file left out) would leave some relays
// unreachable.
TEST(HttpClient, TheBuiltInRootsAreEveryRootOfTheRootsDirectory) {
  const std::filesystem::path roots_dir = PIXLATCH_CA_ROOTS_DIR;
  std::error_code error;
  std::map<std::string, std::string> expected;
  std::size_t files = 0;
  // With an error code, a directory that cannot be opened gives an empty loop instead of an
  // exception, and the test is then skipped.
  for (const auto& entry : std::filesystem::directory_iterator(roots_dir, error)) {
    if (entry.path().extension() != ".crt") continue;
    ++files;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (auto& [der, subject] : certificates_in(pem)) expected.emplace(std::move(der), std::move(subject));
  }
  if (files == 0) GTEST_SKIP() << "no roots left at " << roots_dir << " to compare with";

  const auto built_in_list = certificates_in(built_in_root_certificates().pem);
  const std::map<std::string, std::string> built_in(built_in_list.begin(), built_in_list.end());
  // Counts the list and not the map, because the map would hide a certificate that was built in
  // twice. The comparison takes each .crt file to hold one certificate.
  EXPECT_EQ(built_in_list.size(), files);
  // Both directions are needed: the first finds roots that were lost, the second finds roots that
  // came from somewhere else.
  EXPECT_EQ(missing_from(built_in, expected), std::vector<std::string>{}) << "left out of the built-in roots";
  EXPECT_EQ(missing_from(expected, built_in), std::vector<std::string>{}) << "built in but not in " << roots_dir;
}

// A server whose certificate a test root issued is trusted exactly when the
// client's roots hold that root; otherwise nothing is sent to it. The
// built-in roots are the default: a client that trusted nothing would pass
// every refusal, a client that trusted the machine's roots the first ones.
TEST(HttpClient, AServerIsTrustedExactlyWhenItsRootIsAmongTheClientsRoots) {
  const test::TestCertificate root = test::make_self_signed_certificate();
  // Made in the same way as the issuing root, so only the key and certificate themselves can
  // explain why one is accepted and the other is not.
  const test::TestCertificate other_root = test::make_self_signed_certificate();
  LoopbackServer server(test::issue_server_certificate(root));
  Answer hello;
  hello.body = "hello";
  server.set_fallback("/", hello);

  const std::string built_in(built_in_root_certificates().pem);
  struct Case {
    const char* name;
    std::string roots;
    bool trusted;
  };
  // The second row also shows that reading goes on to the end of a long list, where the test root
  // stands.
  const Case cases[] = {
      {"the test root alone", root.certificate_pem, true},
      {"the test root after the built-in ones", built_in + root.certificate_pem, true},
      {"another test root", other_root.certificate_pem, false},
      {"the built-in roots", built_in, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server, so each compares with the count from before its own request.
    const std::size_t requests_before = server.requests().size();
    // A client of its own for each case, since a connection kept from a trusted case would get
    // round the next check.
    HttpClient client({2s, 2s}, RootCertificates{c.roots});
    const HttpResponse response = client.send(get(server.base_url() + "/hello"));
    if (c.trusted) {
      ASSERT_EQ(response.outcome, Outcome::complete) << response.error;
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(text_of(response.body), "hello");
      EXPECT_EQ(server.requests().size(), requests_before + 1);
    } else {
      EXPECT_EQ(response.outcome, Outcome::failed);
      // The text has to name the certificate, so that a refused connection or a time-out cannot
      // pass for a refusal of trust.
      EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
      EXPECT_EQ(server.requests().size(), requests_before);
    }
  }
  // Built without any roots given, this client has to behave like the one that was handed the
  // built-in roots.
  const HttpResponse by_default = HttpClient({2s, 2s}).send(get(server.base_url() + "/hello"));
  EXPECT_EQ(by_default.outcome, Outcome::failed);
  EXPECT_NE(by_default.error.find("certificate"), std::string::npos) << by_default.error;
}

// A TLS option that libcurl refuses (as a TLS backend without blob support
// refuses CURLOPT_CAINFO_BLOB) fails an https request, on a redirect's hop
// too, with a text that names it, before anything is sent; plain http needs
// none of them. Here the refusal is libcurl's limit on the length of a blob
// (8,000,000 bytes).
TEST(HttpClient, ATlsOptionThatLibcurlRefusesFailsHttpsRequestsWithItsName) {
  const test::TestCertificate root = test::make_self_signed_certificate();
  LoopbackServer tls_server(test::issue_server_certificate(root));
  LoopbackServer plain_server;
  Answer hello;
  hello.body = "hello";
  tls_server.set_fallback("/", hello);
  plain_server.set_fallback("/", hello);
  plain_server.enqueue("/to-tls", Answer::redirect(302, tls_server.base_url() + "/hello"));

  // The line breaks leave the certificate itself readable, so that it is the length alone,
  // 8,000,000 bytes plus the certificate, that libcurl objects to.
  const std::string oversized = root.certificate_pem + std::string(8'000'000, '\n');
  HttpClient client({2s, 2s}, RootCertificates{oversized});
  const std::string refused =
      "libcurl refused the TLS option CURLOPT_CAINFO_BLOB: A libcurl function was given a bad argument";
  // The first URL is https from the start; the second starts as plain http and reaches the TLS
  // server only through the redirect.
  for (const std::string& url : {tls_server.base_url() + "/hello", plain_server.base_url() + "/to-tls"}) {
    const HttpResponse response = client.send(get(url));
    EXPECT_EQ(response.outcome, Outcome::failed) << url;
    EXPECT_EQ(response.error, refused) << url;
    // Zero for the redirected request as well: the 302 that came before the refusal is not
    // reported as its status.
    EXPECT_EQ(response.status, 0) << url;
  }
  EXPECT_TRUE(tls_server.requests().empty());

  // The same client, after two refusals, still serves plain http.
  const HttpResponse plain = client.send(get(plain_server.base_url() + "/hello"));
  ASSERT_EQ(plain.outcome, Outcome::complete) << plain.error;
  EXPECT_EQ(text_of(plain.body), "hello");
}

}  // namespace
}  // namespace pixlatch::relay
