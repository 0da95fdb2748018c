// The request-and-retry loop against the loopback back end.
#include <gtest/gtest.h>

#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// These tests script replies by method and path on a loopback back end, send a request through
// RestClient, and step a virtual clock until the promise settles. Scripting comes before the send,
// so the first attempt already meets the intended reply. Await returning true means only that the
// promise is no longer pending, so the tests check separately whether it resolved or rejected. The
// back end's request count then shows how many attempts were made, and the virtual time shows how
// long the loop waited between them. Pong is the record that typed answers are read into and JSON
// bodies are written from.
struct Pong {
  std::string name;
  int n = 0;
  ZV_FIELDS(name, n)
};

// A count of -1 is passed where the reply must last for the whole test, as in Drop(-1) below.
ScriptedReply Drop(int times) {
  ScriptedReply r;
  r.drop = true;
  r.times = times;
  return r;
}
ScriptedReply Reply(int status, std::string body = "{}", int times = 1) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.times = times;
  return r;
}

TEST(RestClientTest, ValidAnswerResolvesWithoutAnyWait) {
  ServicesWorld w;
  // Pong has no field for the extra key, and the answer must still resolve.
  w.backend.Script("GET", "/ping", Reply(200, R"({"name":"pong","n":3,"extra":true})"));
  auto p = RestClient::Get<Pong>(ServicesWorld::Req(w.Url("/ping")));
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(p.Value().name, "pong");
  EXPECT_EQ(p.Value().n, 3);
  // The bound is below the world's 0.2 s retry delay, so a single retry wait would break it.
  EXPECT_LT(w.Now(), 0.15);
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 1);
}

TEST(RestClientTest, NetworkErrorsAreRetriedTwoSecondsApart) {
  ServicesWorld w([](ServiceSettings& s) { s.retrySecondsDelay = 2.0f; });
  // Replies for one route are used up in order: the first two sends are dropped and the third gets
  // the 200.
  w.backend.Script("GET", "/ping", Drop(2));
  w.backend.Script("GET", "/ping", Reply(200, R"({"name":"late"})"));
  auto req = ServicesWorld::Req(w.Url("/ping"));
  std::vector<int> attempts;
  req->RetryCallback = [&](const RequestException& e, int attempt) {
    EXPECT_TRUE(e.IsNetworkError);
    attempts.push_back(attempt);
  };
  auto p = RestClient::Get<Pong>(req);
  ASSERT_TRUE(w.Await(p, 30, 0.1));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(p.Value().name, "late");
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
  // Two waits of 2.0 s make 4.0. The tolerance leaves room for the 0.1 s frames spent on the three
  // sends.
  EXPECT_NEAR(w.Now(), 4.0, 0.45);
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 3);
}

TEST(RestClientTest, PersistentNetworkFailureIsSentFourTimesThenRejects) {
  ServicesWorld w;
  w.backend.Script("PUT", "/ping", Drop(-1));
  auto p = RestClient::Put(ServicesWorld::Req(w.Url("/ping")));
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsRejected());
  auto e = ErrorOf(p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->IsNetworkError);
  EXPECT_FALSE(e->IsHttpError);
  // The first send plus three retries. The world leaves the retry count at its default, so
  // changing that default changes this number.
  EXPECT_EQ(w.backend.Count("PUT", "/ping"), 4);
}

TEST(RestClientTest, OtherHttpErrorsRejectAtOnce) {
  // 401 is left out because it leads to a token refresh, which the session flow test covers.
  for (int status : {400, 403, 404, 500, 503}) {
    ServicesWorld w;
    // Signing in gives the client a session it could refresh, so the zero refresh count below
    // means something.
    w.SignIn();
    // The error is repeated without end, so a wrong retry would meet it again and show up in the
    // count.
    w.backend.Script("GET", "/ping", Reply(status, "{}", -1));
    auto p = RestClient::Get(ServicesWorld::Req(w.Url("/ping")));
    ASSERT_TRUE(w.Await(p));
    auto e = ErrorOf(p);
    ASSERT_TRUE(e) << status;
    EXPECT_TRUE(e->IsHttpError) << status;
    EXPECT_EQ(e->StatusCode, status);
    EXPECT_EQ(w.backend.Count("GET", "/ping"), 1) << status;
    EXPECT_EQ(w.auth().refreshRequestsSent(), 0) << status;
    EXPECT_LT(w.Now(), 0.15) << status;
  }
}

TEST(RestClientTest, IgnoreHttpExceptionResolvesWithTheAnswer) {
  ServicesWorld w;
  w.backend.Script("DELETE", "/ping", Reply(404, R"({"message":"gone"})"));
  auto req = ServicesWorld::Req(w.Url("/ping"));
  // Without this flag a 404 rejects, as the test above shows.
  req->IgnoreHttpException = true;
  auto p = RestClient::Delete(req);
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved());
  EXPECT_EQ(p.Value().StatusCode, 404);
}

TEST(RestClientTest, ServerThatNeverAnswersTimesOutAndRejects) {
  ServicesWorld w([](ServiceSettings& s) {
    s.requestTimeoutSeconds = 1;
    s.retries = 1;
  });
  ScriptedReply hang;
  // Far longer than both the 1 s request timeout and the 10 s that Await allows, so only the
  // timeout can end an attempt.
  hang.delaySeconds = 60;
  hang.times = -1;
  w.backend.Script("GET", "/ping", hang);
  auto p = RestClient::Get(ServicesWorld::Req(w.Url("/ping")));
  ASSERT_TRUE(w.Await(p, 10, 0.25));
  auto e = ErrorOf(p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->IsNetworkError);
  EXPECT_NE(std::string(e->what()).find("timed out"), std::string::npos) << e->what();
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 2);
  // 1 s timeout, 0.2 s retry delay and another 1 s timeout give 2.2. The tolerance is wide because
  // each frame is 0.25 s.
  EXPECT_NEAR(w.Now(), 2.2, 0.6);
}

TEST(RestClientTest, AnswerThatDoesNotParseRejects) {
  ServicesWorld w;
  // Three different failures: text that is not JSON, a string where n needs a number, and an array
  // where an object is expected.
  for (const char* body : {"not json", R"({"n":"three"})", "[1,2]"}) {
    w.backend.Script("GET", "/ping", Reply(200, body));
    auto p = RestClient::Get<Pong>(ServicesWorld::Req(w.Url("/ping")));
    ASSERT_TRUE(w.Await(p));
    EXPECT_TRUE(p.IsRejected()) << body;
    EXPECT_NE(p.ErrorText().find("could not be read"), std::string::npos) << p.ErrorText();
  }
}

TEST(RestClientTest, BodiesAndContentTypes) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(RequestHelper&)> fill;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"record as JSON", "POST", [](RequestHelper& r) { r.SetBody(Pong{"a", 1}); }, "application/json",
       R"({"name":"a","n":1})"},
      {"ContentType wins", "PUT",
       [](RequestHelper& r) {
         r.SetBody(Pong{"b", 2});
         r.Headers.insert_or_assign("Content-Type", "x/header");
         r.ContentType = "x/field";
       },
       "x/field", R"({"name":"b","n":2})"},
      {"header when no field", "PUT",
       [](RequestHelper& r) {
         r.Body = "{}";
         // The lower-case spelling must still count as the content type, or application/json would
         // be sent instead.
         r.Headers.insert_or_assign("content-type", "x/header");
       },
       "x/header", "{}"},
      {"raw wins over the record", "PUT",
       [](RequestHelper& r) {
         r.SetBody(Pong{});
         // The explicit length of 9 keeps the zero byte and what follows; without it the string
         // would end after "raw".
         r.BodyRaw = std::string("raw\0bytes", 9);
         r.ContentType = "application/octet-stream";
       },
       "application/octet-stream", std::string("raw\0bytes", 9)},
      {"GET carries a body", "GET", [](RequestHelper& r) { r.Body = R"({"id":"x"})"; }, "application/json",
       R"({"id":"x"})"},
  };
  ServicesWorld w;
  for (auto& c : cases) {
    // The world is shared by all cases, so the record is emptied to make seen[0] belong to this
    // one.
    w.backend.ClearRequests();
    auto req = ServicesWorld::Req(w.Url("/echo"));
    req->Method = c.method;
    c.fill(*req);
    auto p = RestClient::Request(req);
    // Only what the back end received is checked, so the promise may settle either way.
    ASSERT_TRUE(w.Await(p)) << c.name;
    auto seen = w.backend.Requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    EXPECT_EQ(seen[0].Header("Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(seen[0].body, c.body) << c.name;
  }
}

TEST(RestClientTest, AbortStopsTheRequestWithoutRetry) {
  ServicesWorld w;
  ScriptedReply slow;
  slow.delaySeconds = 30;
  w.backend.Script("GET", "/ping", slow);
  auto req = ServicesWorld::Req(w.Url("/ping"));
  auto p = RestClient::Get(req);
  // Calls the engine directly because Step would first wait up to 300 ms of real time for a
  // transfer in flight.
  w.engine->Frame(0.05);
  req->Abort();
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsRejected());
  EXPECT_NE(p.ErrorText().find("aborted"), std::string::npos);
  // Ten frames are 0.5 s, longer than the 0.2 s retry delay, so a retry after the abort would be
  // counted.
  w.Frames(10);
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 1);
}

TEST(RestClientTest, RequestOutlivesTheSceneThatMadeIt) {
  ServicesWorld w([](ServiceSettings& s) { s.retrySecondsDelay = 0.5f; });
  w.engine->scenes().AddToBuildList("A", "A.json");
  w.engine->scenes().AddToBuildList("B", "B.json");
  w.engine->scenes().SetLoader([&](zv::Scene&, const std::string&, std::string*) { return true; });
  w.engine->scenes().LoadScene("A");
  w.Frames(1);
  w.backend.Script("GET", "/ping", Drop(1));
  w.backend.Script("GET", "/ping", Reply(200));
  auto p = RestClient::Get(ServicesWorld::Req(w.Url("/ping")));
  // Two frames are 0.1 s, well inside the 0.5 s retry delay, so the scene changes before the
  // second send.
  w.Frames(2);
  w.engine->scenes().LoadScene("B");  // while the request waits for its retry
  ASSERT_TRUE(w.Await(p));
  EXPECT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 2);
}

TEST(RestClientTest, PromiseSettlesWhenTheRunnerGoes) {
  ServicesWorld w;
  ScriptedReply slow;
  slow.delaySeconds = 30;
  w.backend.Script("GET", "/ping", slow);
  auto p = RestClient::Get(ServicesWorld::Req(w.Url("/ping")));
  w.Frames(1);
  // An assertion that stops the test, since the next line dereferences the runner.
  ASSERT_NE(Tarvello::RestClientRunner::Existing(), nullptr);
  w.engine->Destroy(&Tarvello::RestClientRunner::Existing()->gameObject());
  // One second is shorter than the 30 s reply and the 10 s timeout, so neither can be what settles
  // the promise.
  ASSERT_TRUE(w.Await(p, 1));
  EXPECT_TRUE(p.IsRejected());
  EXPECT_NE(p.ErrorText().find("abandoned"), std::string::npos) << p.ErrorText();
}

TEST(RestClientTest, RefusedAddressRejectsWithoutSending) {
  ServicesWorld w;
  auto p = RestClient::Get(ServicesWorld::Req("http://example.invalid/x"));  // plain http off loopback
  ASSERT_TRUE(w.Await(p, 1));
  EXPECT_TRUE(p.IsRejected());
}

}  // namespace
}  // namespace zvtest
