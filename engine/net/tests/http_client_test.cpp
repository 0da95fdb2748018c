/*
 * Sends requests through HttpClient to real loopback servers and checks what comes back.
 * Completions are delivered through a MainQueue, so a test sees its result only by draining that
 * queue; the fixture's Run joins Send with such a drain loop. The fixture runs an httplib server
 * on a second thread, and each fixture test makes its client as a local, so the client is gone
 * before TearDown stops the server. Two further tests check URL policy and URL resolution without
 * sending anything, and the last one checks certificate verification against a TLS server with a
 * freshly made certificate.
 */
#include "engine/net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/core/files.h"
#include "engine/core/main_queue.h"

namespace zv::net {
namespace {

namespace fs = std::filesystem;

// A loopback port with nobody listening.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which makes bind choose a free port; getsockname
  // then reads back which one. The socket never calls listen, so a later connection to that port
  // is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Leaves every other field at its default, so a test sets only what it checks.
HttpRequest Req(std::string url, HttpMethod m = HttpMethod::Get) {
  HttpRequest r;
  r.method = m;
  r.url = std::move(url);
  return r;
}

// A loopback server with the routes these tests need.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big_.resize(1 << 20);
    // The pattern runs through all 256 byte values before it repeats, because 31 is odd: index 0
    // gives 7, index 8 gives 255 and index 231 gives 0. Transfers are thus checked with zero bytes
    // and bytes above 127 as well.
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>(i * 31 + 7);

    // Joins method, body and the X-Test header with bars, so one string comparison covers all
    // three: a POST of "hello" with X-Test "t" answers "POST|hello|t".
    auto echo = [](const httplib::Request& rq, httplib::Response& rs) {
      std::string out = rq.method + "|" + rq.body + "|" + rq.get_header_value("X-Test");
      rs.set_content(out, "text/plain");
    };
    svr_.Get("/echo", echo);
    svr_.Post("/echo", echo);
    svr_.Put("/echo", echo);
    svr_.Delete("/echo", echo);
    svr_.Patch("/echo", echo);
    svr_.Post("/form", [](const httplib::Request& rq, httplib::Response& rs) {
      std::string out;
      // One line per multipart section. A plain field without file name or type comes out as
      // "field=value;;".
      for (auto& [name, f] : rq.files) out += name + "=" + f.content + ";" + f.filename + ";" + f.content_type + "\n";
      rs.set_content(out, "text/plain");
    });
    svr_.Get(R"(/status/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
      // The digits captured by the route become the status, so /status/404 answers 404 with a
      // non-empty body.
      rs.status = std::stoi(rq.matches[1]);
      rs.set_content("status body", "text/plain");
    });
    svr_.Get("/slow", [](const httplib::Request&, httplib::Response& rs) {
      // Far longer than the 0.2 s limit in the timeout test, so the client gives up first.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      rs.set_content("late", "text/plain");
    });
    svr_.Get("/big", [this](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(big_, "application/octet-stream");
    });
    svr_.Post("/sink", [](const httplib::Request& rq, httplib::Response& rs) {
      rs.set_content(std::to_string(rq.body.size()), "text/plain");
    });
    // Promises the whole body, sends half, then drops the connection.
    svr_.Get("/drop", [this](const httplib::Request&, httplib::Response& rs) {
      rs.set_content_provider(big_.size(), "application/octet-stream",
                              [this](size_t off, size_t, httplib::DataSink& sink) {
                                // The first call has offset 0 and writes 524288 of the promised
                                // 1048576 bytes. The next call starts at 524288, and returning
                                // false there ends the connection with half the body unsent.
                                if (off >= big_.size() / 2) return false;
                                sink.write(big_.data() + off, big_.size() / 2);
                                return true;
                              });
    });
    // Binding happens on the test thread, so the port is known before the server thread starts.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks until stop, hence the extra thread. The wait after it keeps a test
    // from sending before the server runs.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Process id and test name keep tests that run at the same time in separate directories;
    // leftovers under the same name are cleared first.
    dir_ = fs::temp_directory_path() / ("zv_http_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The thread is inside listen_after_bind until stop is called, so joining first would hang.
    svr_.stop();
    thread_.join();
    fs::remove_all(dir_);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Plays frames until the response arrives (or a generous limit passes).
  HttpResponse Run(HttpClient& c, HttpRequest r) {
    // The callback runs inside Drain on this same thread, so writing the local needs no lock.
    // Without an answer the test is marked as failed, but the caller still gets a default response
    // to go on with.
    std::optional<HttpResponse> got;
    c.Send(std::move(r), [&](HttpResponse x) { got = std::move(x); });
    Pump([&] { return got.has_value(); });
    EXPECT_TRUE(got.has_value()) << "no completion";
    return got.value_or(HttpResponse{});
  }
  template <class Pred>
  void Pump(Pred done) {
    // The condition is checked before each drain, so one that already holds returns at once and
    // leaves queued work where it is. A steady clock keeps the ten second limit independent of
    // changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      queue_.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  MainQueue queue_;
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  // Read by handlers on server threads. It is filled before the server starts and not changed
  // afterwards, so it needs no lock.
  std::string big_;
  fs::path dir_;
};

TEST_F(HttpClientTest, MethodsCarryBodiesAndHeaders) {
  HttpClient c(queue_);
  struct Case {
    HttpMethod m;
    std::string body;
    std::string expect;
  };
  // The explicit length keeps the zero byte: the four bytes are a, 0, b and 0xff, whereas a plain
  // C string would end after the a. The echo has to return all four unchanged.
  std::string bytes("a\0b\xff", 4);
  for (const auto& k : std::vector<Case>{{HttpMethod::Get, "", "GET||t"},
                                         {HttpMethod::Post, "hello", "POST|hello|t"},
                                         {HttpMethod::Post, bytes, "POST|" + bytes + "|t"},
                                         {HttpMethod::Put, "{\"a\":1}", "PUT|{\"a\":1}|t"},
                                         {HttpMethod::Patch, "p", "PATCH|p|t"},
                                         {HttpMethod::Delete, "", "DELETE||t"}}) {
    SCOPED_TRACE(std::string(HttpMethodName(k.m)));
    HttpRequest r;
    r.method = k.m;
    r.url = Url("/echo");
    r.body = k.body;
    r.headers = {{"X-Test", "t"}};
    auto resp = Run(c, r);
    EXPECT_TRUE(resp.ok()) << resp.errorText;
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, k.expect);
    EXPECT_EQ(resp.Header("Content-Type"), "text/plain");
  }
}

TEST_F(HttpClientTest, MultipartSectionsArrive) {
  HttpClient c(queue_);
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = Url("/form");
  // The order is name, content, file name, content type, as the answers below show. The length of
  // 4 counts the 0x89 byte and the three letters.
  r.form = {{"field", "value", "", ""}, {"file", std::string("\x89PNG", 4), "a.png", "image/png"}};
  auto resp = Run(c, r);
  ASSERT_TRUE(resp.ok()) << resp.errorText;
  // Each section is searched for separately, so the test does not depend on the order in which the
  // server lists them.
  EXPECT_NE(resp.body.find("field=value;;"), std::string::npos) << resp.body;
  EXPECT_NE(resp.body.find("file=\x89PNG;a.png;image/png"), std::string::npos) << resp.body;
}

TEST_F(HttpClientTest, HttpErrorsDifferFromNetworkErrors) {
  HttpClient c(queue_);
  auto notFound = Run(c, Req(Url("/status/404")));
  // An answer with an error status counts as an HTTP error and keeps its status. The network
  // failures further down are a separate kind.
  EXPECT_EQ(notFound.error, HttpError::Http);
  EXPECT_TRUE(notFound.isHttpError());
  EXPECT_FALSE(notFound.isNetworkError());
  EXPECT_EQ(notFound.status, 404);
  EXPECT_NE(notFound.errorText.find("404"), std::string::npos);

  auto serverError = Run(c, Req(Url("/status/500")));
  EXPECT_EQ(serverError.status, 500);
  EXPECT_TRUE(serverError.isHttpError());

  // A port nobody listens on: take one and close it again.
  int closed = ClosedPort();
  auto refused = Run(c, Req("http://127.0.0.1:" + std::to_string(closed) + "/x"));
  EXPECT_EQ(refused.error, HttpError::Network);
  EXPECT_TRUE(refused.isNetworkError());
  // No answer arrived, so there is no status to report and it stays 0.
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.errorText.empty());

  // The server had begun a normal answer before the connection broke. The result must still be a
  // network error, and the half body already received must not be handed out.
  auto dropped = Run(c, Req(Url("/drop")));
  EXPECT_EQ(dropped.error, HttpError::Network) << dropped.errorText;
  EXPECT_TRUE(dropped.body.empty());
}

TEST_F(HttpClientTest, TimeoutAndCancelBothSettleOnce) {
  HttpClient c(queue_);
  HttpRequest slow = Req(Url("/slow"));
  slow.timeoutSeconds = 0.2;
  auto t = Run(c, slow);
  EXPECT_EQ(t.error, HttpError::Timeout);
  EXPECT_NE(t.errorText.find("timed out"), std::string::npos);

  int calls = 0;
  HttpResponse got;
  // The cancel has to be what ends this request, so the 0.2 s limit is taken off; an outcome other
  // than Cancelled fails below.
  slow.timeoutSeconds = 0;
  auto id = c.Send(slow, [&](HttpResponse r) {
    ++calls;
    got = r;
  });
  c.Cancel(id);
  Pump([&] { return calls > 0; });
  c.Cancel(id);  // again, after it ended: nothing
  // The extra wait and drain give a wrongly posted second completion time to appear before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queue_.Drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got.error, HttpError::Cancelled);
  EXPECT_EQ(c.ActiveCount(), 0u);
}

TEST_F(HttpClientTest, CompletionNeverRunsInsideTheStartingCall) {
  HttpClient c(queue_);
  // The first URL is really sent. The other two are of the kind the policy test refuses, plain
  // http to a public host and an unsupported scheme; even a refusal known at once has to arrive
  // through the queue.
  for (std::string url : {Url("/echo"), std::string("http://example.com/"), std::string("gopher://x/")}) {
    SCOPED_TRACE(url);
    bool ran = false;
    c.Send(Req(url), [&](HttpResponse) { ran = true; });
    EXPECT_FALSE(ran);
    Pump([&] { return ran; });
    EXPECT_TRUE(ran);
  }
}

TEST_F(HttpClientTest, ProgressReportsBothDirections) {
  HttpClient c(queue_);
  std::vector<HttpProgress> down;
  HttpRequest r = Req(Url("/big"));
  r.onProgress = [&](const HttpProgress& p) { down.push_back(p); };
  auto resp = Run(c, r);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp.body, big_);
  queue_.Drain();  // the last progress is posted before the completion
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().downloaded, static_cast<int64_t>(big_.size()));
  EXPECT_EQ(down.back().downloadTotal, static_cast<int64_t>(big_.size()));
  // Repeated values are accepted, but a report must not fall below the one before it.
  for (size_t i = 1; i < down.size(); ++i) EXPECT_GE(down[i].downloaded, down[i - 1].downloaded);

  std::vector<HttpProgress> up;
  HttpRequest post = Req(Url("/sink"), HttpMethod::Post);
  post.body = big_;
  post.onProgress = [&](const HttpProgress& p) { up.push_back(p); };
  auto pr = Run(c, post);
  ASSERT_TRUE(pr.ok()) << pr.errorText;
  // /sink answers with the number of bytes it received, so "1048576" shows that the whole upload
  // reached the server.
  EXPECT_EQ(pr.body, std::to_string(big_.size()));
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up.back().uploaded, static_cast<int64_t>(big_.size()));
}

TEST_F(HttpClientTest, StreamsToFileAndRemovesItOnFailure) {
  HttpClient c(queue_);
  // SetUp does not create "sub", so the client has to make the missing parent directory.
  std::string target = (dir_ / "sub" / "big.part").string();
  HttpRequest r = Req(Url("/big"));
  r.downloadToFile = target;
  auto ok = Run(c, r);
  ASSERT_TRUE(ok.ok()) << ok.errorText;
  // A download to a file leaves the in-memory body empty; bodyBytes carries the size instead.
  EXPECT_TRUE(ok.body.empty());
  EXPECT_EQ(ok.bodyBytes, static_cast<int64_t>(big_.size()));
  EXPECT_EQ(files::ReadText(target).value_or(""), big_);

  // The first pass starts with the good download still at the target, so a failed transfer must
  // also leave no older file behind.
  for (std::string path : {"/drop", "/status/404"}) {
    SCOPED_TRACE(path);
    HttpRequest bad = Req(Url(path));
    bad.downloadToFile = target;
    auto resp = Run(c, bad);
    EXPECT_FALSE(resp.ok());
    EXPECT_FALSE(fs::exists(target)) << "a failed transfer leaves no file";
  }

  HttpRequest capped = Req(Url("/big"));
  // The body is 1048576 bytes, far over this limit, so the request must end as TooLarge.
  capped.maxBodyBytes = 1000;
  auto tooLarge = Run(c, capped);
  EXPECT_EQ(tooLarge.error, HttpError::TooLarge);
}

TEST_F(HttpClientTest, FileUrlsReadLocalContentWithoutAServer) {
  // The spaces in directory and file name make the URL need percent-encoding, which the client has
  // to undo before it opens the file.
  std::string root = (dir_ / "content dir").string();
  files::WriteAtomic(root + "/a b.txt", std::string_view("local bytes"));
  HttpClientOptions opts;
  opts.fileRoots = {root};
  HttpClient c(queue_, opts);
  auto resp = Run(c, Req(FileUrlFromPath(root + "/a b.txt")));
  ASSERT_TRUE(resp.ok()) << resp.errorText;
  // File reads borrow HTTP statuses: 200 for a file that was read and 404 for a missing one,
  // although the error kind is File and not Http.
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "local bytes");

  auto missing = Run(c, Req(FileUrlFromPath(root + "/none.txt")));
  EXPECT_EQ(missing.error, HttpError::File);
  EXPECT_EQ(missing.status, 404);
}

// CheckUrl returns the reason for a refusal, or an empty string if the URL is allowed, so the
// whole table runs without sending a request.
TEST(HttpPolicy, RefusesWhatIsNotAllowed) {
  MainQueue q;
  // This test never creates the directory, so the expected answers do not depend on the files
  // being there.
  std::string root = (fs::temp_directory_path() / "zv_policy_root").string();
  HttpClientOptions opts;
  opts.testHosts = {"content.test"};
  opts.fileRoots = {root};
  HttpClient c(q, opts);
  struct Case {
    std::string url;
    HttpMethod method;
    bool allowed;
  };
  // The whole 127 block counts as loopback, while 128 lies outside it, and a host name that merely
  // begins like a loopback address is refused. Loopback does not make ftp acceptable. Below the
  // file root, Get is allowed and Put is not; a path that climbs out with ".." or names another
  // host is refused.
  for (const auto& k : std::vector<Case>{
           {"https://cdn.example.com/a.json", HttpMethod::Get, true},
           {"http://cdn.example.com/a.json", HttpMethod::Get, false},
           {"http://127.0.0.1:8080/a", HttpMethod::Get, true},
           {"http://127.9.8.7/a", HttpMethod::Post, true},
           {"http://localhost/a", HttpMethod::Get, true},
           {"http://[::1]:99/a", HttpMethod::Get, true},
           {"http://127.0.0.1.evil.com/a", HttpMethod::Get, false},
           {"http://128.0.0.1/a", HttpMethod::Get, false},
           {"http://content.test/a", HttpMethod::Get, true},
           {"ftp://127.0.0.1/a", HttpMethod::Get, false},
           {"file://" + root + "/x.json", HttpMethod::Get, true},
           {"file://" + root + "/x.json", HttpMethod::Put, false},
           {"file://" + root + "/../etc/passwd", HttpMethod::Get, false},
           {"file:///etc/passwd", HttpMethod::Get, false},
           {"file://otherhost" + root + "/x.json", HttpMethod::Get, false},
           {"not a url", HttpMethod::Get, false},
       }) {
    SCOPED_TRACE(k.url);
    EXPECT_EQ(c.CheckUrl(k.url, k.method).empty(), k.allowed) << c.CheckUrl(k.url, k.method);
  }
  opts.allowFileUrls = false;
  HttpClient noFiles(q, opts);
  EXPECT_FALSE(noFiles.CheckUrl("file:///tmp/x").empty());
}

TEST(HttpUrls, ResolveAndFilePaths) {
  struct Case {
    std::string base, rel, expect;
  };
  // A relative path replaces the last segment of the base, so catalog.json gives way to
  // bundles/a.zip. Each ".." removes one more directory, turning /c/v1/ into /c/, and an absolute
  // URL ignores the base.
  for (const auto& k : std::vector<Case>{
           {"http://127.0.0.1:5/c/v1/catalog.json", "bundles/a.zip", "http://127.0.0.1:5/c/v1/bundles/a.zip"},
           {"http://127.0.0.1:5/c/v1/catalog.json", "../b.zip", "http://127.0.0.1:5/c/b.zip"},
           {"http://127.0.0.1:5/c/catalog.json", "https://cdn.example.com/z.zip", "https://cdn.example.com/z.zip"},
           {"file:///data/sample/catalog.json", "bundles/a.zip", "file:///data/sample/bundles/a.zip"},
       }) {
    EXPECT_EQ(ResolveUrl(k.base, k.rel), k.expect);
  }
  // The percent sign in the name must be encoded as well as the space, or decoding would take it
  // for the start of an escape.
  EXPECT_EQ(FileUrlPath(FileUrlFromPath("/tmp/a b%/c.json")), "/tmp/a b%/c.json");
  EXPECT_EQ(FileUrlPath("http://127.0.0.1/x"), "");
}

}  // namespace
}  // namespace zv::net

namespace zv::net {
namespace {

// HTTPS keeps verification on: a self-signed server is refused until its certificate is trusted.
TEST(HttpsVerification, RefusesUntrustedCertificates) {
  fs::path dir = fs::temp_directory_path() / ("zv_tls_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // The certificate names localhost, the host used in the requests, so a name mismatch cannot be
  // the cause of the refusal; only trust is at stake.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                    "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + key + " -out " + cert +
                    " >/dev/null 2>&1";
  // A non-zero exit means that no certificate could be made, so the test is skipped and not
  // failed.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl command line not available";
  httplib::SSLServer svr(cert.c_str(), key.c_str());
  svr.Get("/hi", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("secure", "text/plain"); });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  MainQueue queue;
  auto pump = [&](std::optional<HttpResponse>& got) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!got && std::chrono::steady_clock::now() < until) {
      queue.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  {
    // Each client lives in its own block and is destroyed before the server stops.
    HttpClient c(queue);
    std::optional<HttpResponse> got;
    c.Send(Req("https://localhost:" + std::to_string(port) + "/hi"), [&](HttpResponse r) { got = r; });
    pump(got);
    ASSERT_TRUE(got);
    // The handshake fails before any HTTP answer exists, so this is a network error.
    EXPECT_EQ(got->error, HttpError::Network);
    EXPECT_NE(got->errorText.find("certificate"), std::string::npos) << got->errorText;
  }
  {
    HttpClientOptions o;
    // A self-signed certificate is its own issuer, so naming it as the CA file is enough to make
    // the same server acceptable.
    o.caFile = cert;
    HttpClient c(queue, o);
    std::optional<HttpResponse> got;
    c.Send(Req("https://localhost:" + std::to_string(port) + "/hi"), [&](HttpResponse r) { got = r; });
    pump(got);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok()) << got->errorText;
    EXPECT_EQ(got->body, "secure");
  }
  svr.stop();
  t.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::net
