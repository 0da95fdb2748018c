// The session, the token refresh on 401 and logout.
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Counts the service's logout and session-change events. The callbacks capture this, so a Counter
// must not be copied or moved once Watch has run.
struct Counter {
  int loggedOut = 0, changed = 0;
  void Watch(AuthService& a) {
    a.OnUserLoggedOut.Add([this] { ++loggedOut; });
    a.authSessionChanged.Add([this] { ++changed; });
  }
};

// Joins the current session headers as "name=value;" in the container's own order, so the expected
// strings below fix that order as well as the values.
std::string Headers() {
  std::string s;
  for (auto& [k, v] : HeadersHelper::authHeaders) s += k + "=" + v + ";";
  return s;
}

// A request as a service sends it: all headers of the current session.
Tarvello::RequestPtr Authorised(ServicesWorld& w, const std::string& path) {
  auto r = ServicesWorld::Req(w.Url(path));
  HeadersHelper::AddAllHeaders(*r);
  return r;
}

// The body stays "{}". By default one request uses the reply up; -1 keeps it for every matching
// request.
ScriptedReply Reply(int status, int times = 1) {
  ScriptedReply r;
  r.status = status;
  r.times = times;
  return r;
}

TEST(AuthServiceTest, SessionFromLoadParameters) {
  ServicesWorld w;
  Counter c;
  c.Watch(w.auth());
  // An empty session still raises both events, so the logout count starts at 1 here and reaches 2
  // with the unreadable text below.
  w.auth().SetActivityParams(w.Params(""));
  EXPECT_TRUE(w.auth().IsUserAnonymous());
  EXPECT_EQ(w.auth().TokenBalance(), 0);
  EXPECT_EQ(c.loggedOut, 1);
  EXPECT_EQ(c.changed, 1);
  EXPECT_EQ(Headers(), "");

  // A session text that does not read is no session, not a crash.
  w.auth().SetActivityParams(w.Params("{\"auth\": "));
  EXPECT_TRUE(w.auth().IsUserAnonymous());
  EXPECT_EQ(c.loggedOut, 2);

  EngineAPI::UpdateTokenBalance(5);  // no account yet: nothing changes
  EXPECT_EQ(w.auth().TokenBalance(), 0);

  w.SignIn();
  EXPECT_FALSE(w.auth().IsUserAnonymous());
  EXPECT_EQ(w.auth().TokenBalance(), 100);
  EXPECT_EQ(Headers(), "X-Child-Id=child-1;Authorization=Bearer access-1;");
  EXPECT_TRUE(w.auth().IsCurrentTokenValid());
  EXPECT_EQ(zv::CrashMetadata::Get("userId"), "user-1");
  // Still 2: signing in must not count as a logout.
  EXPECT_EQ(c.loggedOut, 2);

  EngineAPI::UpdateTokenBalance(42);
  EXPECT_EQ(w.auth().TokenBalance(), 42);

  // The runtime's bridge event replaces the session.
  EngineAPI::OnActivityParamsUpdated(w.Params(""), false);
  EXPECT_TRUE(w.auth().IsUserAnonymous());
  EXPECT_EQ(Headers(), "");
}

TEST(AuthServiceTest, UnauthorisedAnswerRefreshesAndRetriesWithTheNewToken) {
  ServicesWorld w;
  w.SignIn();
  // Only the access token differs from the client's. "access-1" therefore gets 401, while
  // "refresh-1" is still accepted and earns "access-2".
  w.backend.SetSession("rotated-on-server", "refresh-1", "child-1", 100);  // the client's token expired
  auto req = Authorised(w, "/avatars");
  req->SetBody(CreateAvatarRequest{"a1", "{}"});
  auto p = RestClient::Put(req);
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();

  auto puts = w.backend.Requests("PUT", "/avatars");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].Header("Authorization"), "Bearer access-1");
  EXPECT_EQ(puts[1].Header("Authorization"), "Bearer access-2");
  auto refresh = w.backend.Requests("POST", "/oauth/access_token");
  ASSERT_EQ(refresh.size(), 1u);
  // The refresh must go out without the session's headers, or it would carry the very token that
  // was just refused.
  EXPECT_EQ(refresh[0].Header("Authorization"), "");
  EXPECT_EQ(refresh[0].Header("X-Child-Id"), "");
  EXPECT_EQ(refresh[0].body, R"({"grant_type":"refresh_token","refresh_token":"refresh-1"})");
  EXPECT_EQ(w.auth().accessToken(), "access-2");
  EXPECT_EQ(Headers(), "X-Child-Id=child-1;Authorization=Bearer access-2;");
  // The range 0.05 to 0.35 rules out an immediate retry and also two delays of 0.2.
  EXPECT_NEAR(w.Now(), 0.2, 0.15);  // one retry delay
}

// Whatever way the refresh fails, the caller gets the 401 of its own request, that request is not
// sent again, and the session ends with exactly one logout event.
TEST(AuthServiceTest, FailedRefreshLogsOutAndTheWaitingRequestStops) {
  struct Case {
    const char* name;
    ScriptedReply refreshReply;
    int refreshRequests;
  } cases[] = {
      {"server error", Reply(500, -1), 1},
      {"refresh itself unauthorised", Reply(401, -1), 1},  // no hook on the refresh, no loop
      {"refresh answer without token", [] {
         ScriptedReply r;
         // The status stays 200, so the failure can be recognised only by the empty token in the
         // body.
         r.body = R"({"auth":{"access_token":""}})";
         r.times = -1;
         return r;
       }(), 1},
      {"network failure", [] {
         ScriptedReply r;
         r.drop = true;
         r.times = -1;
         // A refresh that gets an HTTP answer is expected once, but a dropped connection is tried
         // again: one attempt and three retries make 4.
         return r;
       }(), 4},
  };
  for (auto& c : cases) {
    ServicesWorld w;
    w.SignIn();
    Counter counter;
    counter.Watch(w.auth());
    // Makes the client's access token stale so that the first GET triggers the refresh.
    w.backend.SetSession("other", "refresh-1", "child-1", 100);
    w.backend.Script("POST", "/oauth/access_token", c.refreshReply);
    auto p = RestClient::Get(Authorised(w, "/avatars"));
    ASSERT_TRUE(w.Await(p)) << c.name;
    auto e = ErrorOf(p);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->StatusCode, 401) << c.name;
    EXPECT_EQ(w.backend.Count("GET", "/avatars"), 1) << c.name;
    EXPECT_EQ(w.backend.Count("POST", "/oauth/access_token"), c.refreshRequests) << c.name;
    EXPECT_FALSE(w.auth().auth.has_value()) << c.name;
    EXPECT_EQ(counter.loggedOut, 1) << c.name;
    EXPECT_EQ(Headers(), "") << c.name;
  }
}

TEST(AuthServiceTest, RequestThatKeepsAnswering401StopsAfterItsRetries) {
  ServicesWorld w;
  w.SignIn();
  // Only /ping is scripted. The refresh endpoint answers normally, so each new token is valid and
  // yet the request keeps failing.
  w.backend.Script("GET", "/ping", Reply(401, -1));
  std::vector<int> attempts;
  auto req = Authorised(w, "/ping");
  req->RetryCallback = [&](const RequestException& e, int a) {
    EXPECT_EQ(e.StatusCode, 401);
    attempts.push_back(a);
  };
  auto p = RestClient::Get(req);
  ASSERT_TRUE(w.Await(p));
  EXPECT_EQ(ErrorOf(p)->StatusCode, 401);
  // One first attempt plus three retries. The callback also runs for the last failure, hence the
  // attempts 1 to 4.
  EXPECT_EQ(w.backend.Count("GET", "/ping"), 4);
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
  // An upper bound rather than an exact count: at most one refresh for each refused attempt.
  EXPECT_LE(w.backend.Count("POST", "/oauth/access_token"), 4);
  EXPECT_TRUE(w.auth().auth.has_value());  // the refreshes themselves succeeded
}

TEST(AuthServiceTest, ParallelUnauthorisedRequestsShareOneRefresh) {
  ServicesWorld w;
  w.SignIn();
  // After the first refresh the server accepts only "refresh-2", so requests refreshing separately
  // with "refresh-1" would get 401 and fail the test.
  w.backend.SetRotateRefreshTokens(true);  // a second refresh with the old token would fail
  w.backend.SetSession("other", "refresh-1", "child-1", 100);
  std::vector<zv::net::Promise<Tarvello::ResponseHelper>> ps;
  for (int i = 0; i < 3; ++i) ps.push_back(RestClient::Get(Authorised(w, "/avatars")));
  auto all = zv::net::All(ps);
  ASSERT_TRUE(w.Await(all));
  ASSERT_TRUE(all.IsResolved()) << all.ErrorText();
  EXPECT_EQ(w.backend.Count("POST", "/oauth/access_token"), 1);
  EXPECT_EQ(w.auth().refreshRequestsSent(), 1);
  EXPECT_EQ(w.auth().refreshToken(), "refresh-2");
  int retried = 0;
  // Adds 1 for each recorded GET that carried the new token. The total leaves out first attempts
  // made with the old one.
  for (auto& r : w.backend.Requests("GET", "/avatars")) retried += r.Header("Authorization") == "Bearer access-2";
  EXPECT_EQ(retried, 3);

  // A request that went out with the old token after the refresh landed: rewritten, no new refresh.
  auto late = ServicesWorld::Req(w.Url("/avatars"));
  // Sets the stale token by hand, because AddAllHeaders would supply the current one. The refresh
  // count must stay at 1.
  late->Headers.insert_or_assign("Authorization", "Bearer access-1");
  auto p = RestClient::Get(late);
  ASSERT_TRUE(w.Await(p));
  EXPECT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(w.backend.Count("POST", "/oauth/access_token"), 1);
}

// Separates three outcomes: having no session resolves to false, a usable or refreshable session
// resolves to true, and a refused refresh rejects the promise.
TEST(AuthServiceTest, CheckAuthentication) {
  struct Case {
    const char* name;
    std::string session;
    bool serverRefuses;
    bool resolved, value;
    int refreshes;
  } cases[] = {
      {"anonymous", "", false, true, false, 0},
      {"signed in", R"({"auth":{"access_token":"access-1","refresh_token":"refresh-1"}})", false, true, true, 0},
      // The child id comes back with the new token.
      {"refresh token only", R"({"auth":{"access_token":"","refresh_token":"refresh-1"}})", false, true, true, 1},
      {"refresh token only, refused", R"({"auth":{"access_token":"","refresh_token":"refresh-1"}})", true, false,
       false, 1},
  };
  for (auto& c : cases) {
    ServicesWorld w;
    w.auth().SetActivityParams(w.Params(c.session));
    if (c.serverRefuses) w.backend.Script("POST", "/oauth/access_token", Reply(401));
    auto p = w.auth().CheckAuthentication();
    ASSERT_TRUE(w.Await(p)) << c.name;
    EXPECT_EQ(p.IsResolved(), c.resolved) << c.name << ": " << p.ErrorText();
    // The value is read only from a resolved promise; the rejected case is checked by its text
    // instead.
    if (p.IsResolved()) {
      EXPECT_EQ(p.Value(), c.value) << c.name;
    } else {
      EXPECT_EQ(p.ErrorText(), "Token or child id is not set") << c.name;
    }
    EXPECT_EQ(w.backend.Count("POST", "/oauth/access_token"), c.refreshes) << c.name;
    if (c.value) {
      EXPECT_TRUE(HeadersHelper::IsAuthHeaderValid()) << c.name;
    }
  }
}

TEST(AuthServiceTest, RefreshWithoutAnyTokenRejectsAndLogsOut) {
  ServicesWorld w;
  w.auth().SetActivityParams(w.Params(R"({"auth":{"access_token":"","refresh_token":""}})"));
  // Attached after the session is set, so the count covers only what RefreshToken raises.
  Counter c;
  c.Watch(w.auth());
  auto p = w.auth().RefreshToken("", false, nullptr);
  // Checked without waiting, so the rejection has to happen inside the call itself.
  ASSERT_TRUE(p.IsRejected());
  EXPECT_EQ(p.ErrorText(), "Refresh token is null");
  EXPECT_EQ(c.loggedOut, 1);
  EXPECT_TRUE(w.auth().auth.has_value());  // the stored session stays as it was
  // Gives a request queued by mistake the chance to go out before the record is checked for being
  // empty.
  w.Frames(2);
  EXPECT_EQ(w.backend.Requests().size(), 0u);
}

TEST(AuthServiceTest, AccessTokenOnlySessionRefreshesWithTheAccessToken) {
  ServicesWorld w;
  w.auth().SetActivityParams(w.Params(R"({"auth":{"access_token":"acc-only","refresh_token":""}})"));
  // The server holds the client's access token as its refresh token, so the refresh succeeds only
  // if the client falls back to sending "acc-only".
  w.backend.SetSession("server-side", "acc-only", "child-1", 0);
  auto p = RestClient::Get(Authorised(w, "/avatars"));
  ASSERT_TRUE(w.Await(p));
  EXPECT_TRUE(p.IsResolved()) << p.ErrorText();
  auto refresh = w.backend.Requests("POST", "/oauth/access_token");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_NE(refresh[0].body.find(R"("refresh_token":"acc-only")"), std::string::npos);
}

TEST(AuthServiceTest, NewerSessionArrivingDuringARefreshIsKept) {
  ServicesWorld w;
  w.SignIn();
  Counter c;
  c.Watch(w.auth());
  w.backend.SetSession("other", "refresh-1", "child-1", 100);
  ScriptedReply slowFailure = Reply(500);
  // The delay keeps the refresh open long enough to replace the session. The back end records a
  // request before delaying it, so the wait below ends while the 500 is still pending.
  slowFailure.delaySeconds = 0.3;
  w.backend.Script("POST", "/oauth/access_token", slowFailure);
  auto p = RestClient::Get(Authorised(w, "/avatars"));
  ASSERT_TRUE(w.RunUntil([&] { return w.backend.Count("POST", "/oauth/access_token") == 1; }));
  // The host hands in a fresh session while the refresh is out.
  w.backend.SetSession("host-new", "refresh-9", "child-1", 100);
  w.auth().SetActivityParams(w.Params(w.backend.SessionJson()));
  ASSERT_TRUE(w.Await(p));
  EXPECT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(w.auth().accessToken(), "host-new");
  // The late 500 belongs to the replaced session and must not log out the new one. The waiting GET
  // is sent again with "host-new" instead.
  EXPECT_EQ(c.loggedOut, 0);
  auto gets = w.backend.Requests("GET", "/avatars");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Header("Authorization"), "Bearer host-new");
}

TEST(AuthServiceTest, LoginSendsNoSessionHeaders) {
  ServicesWorld w;
  // Signing in first makes session headers available, so their absence from the login requests
  // means something.
  w.SignIn();
  auto p = w.auth().Login(AuthRequest{"parent@example.invalid", "secret-password"});
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  // The back end's login returns the current session without issuing a new token, hence still
  // "access-1".
  EXPECT_EQ(p.Value().auth->access_token, "access-1");
  auto bad = w.auth().Login(AuthRequest{"parent@example.invalid", "wrong"});
  ASSERT_TRUE(w.Await(bad));
  EXPECT_TRUE(bad.IsRejected());
  EXPECT_EQ(w.backend.Count("POST", "/login"), 2);  // a refused login is not retried
  // The 401 for a wrong password must not be taken for an expired token and start a refresh.
  EXPECT_EQ(w.backend.Count("POST", "/oauth/access_token"), 0);
  for (auto& r : w.backend.Requests("POST", "/login")) EXPECT_EQ(r.Header("Authorization"), "");
}

}  // namespace
}  // namespace zvtest
