// Header rules, the User-Agent, endpoints and settings, id checks.
#include <gtest/gtest.h>

#include "services/safe_ids.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Checks string rules with tables of cases, and stateful parts by driving them in order and
// reading what they hold afterwards. HeadersHelper keeps its session headers in static state: the
// child id and token go in first, and AddAllHeaders then copies them to a request with the version
// and User-Agent. The locator test switches endpoints and expects the services to follow. The rest
// covers settings validation and the checks on ids that end up in paths and URLs.
TEST(UserAgentTest, OsVersionIsTheThirdPieceOfTheDescription) {
  struct Case {
    const char* description;
    const char* version;
  } cases[] = {
      {"Android OS 11 / API-30 (RP1A/1234)", "11"},
      {"Linux 6.1.0 x86_64", "x86_64"},
      {"Android OS", ""},
      {"", ""},
      {"a--b", "b"},  // empty pieces count
      {"(x)y z", "y"},
  };
  // Spaces, dashes and brackets separate pieces, while dots and underscores do not. For "(x)y z"
  // the pieces are an empty one, x, y and z, so the third is y; with fewer than three pieces the
  // result is empty.
  for (auto& c : cases) EXPECT_EQ(HeadersHelper::OsVersionFrom(c.description), c.version) << c.description;
}

TEST(UserAgentTest, VersionAndBuildFromClientVersion) {
  // Here a doubled bracket adds no empty piece, unlike in the rule for the OS version: "6.0
  // ((12))" gives 6.0 and 12. Pieces after the second are ignored, so "1.0 2 3" gives build 2.
  struct Case {
    const char* clientVersion;
    const char* version;
    const char* build;
  } cases[] = {
      {"5.2.0 (203)", "5.2.0", "203"},
      {"7.0.1", "5.1.0", "186"},  // one piece keeps the defaults
      {"", "5.1.0", "186"},
      {"6.0 ((12))", "6.0", "12"},
      {"1.0 2 3", "1.0", "2"},
  };
  for (auto& c : cases) {
    auto [v, b] = HeadersHelper::VersionAndBuild(c.clientVersion);
    EXPECT_EQ(v, c.version) << c.clientVersion;
    EXPECT_EQ(b, c.build) << c.clientVersion;
  }
  EXPECT_EQ(HeadersHelper::UserAgent("5.2.0", "203", "11", "0.1.0"),
            "Zorvet/5.2.0 (com.marbix.zorvet; build:203; Android 11) Engine/0.1.0");
}

TEST(HeadersHelperTest, SessionHeaderRules) {
  enum Op { Child, Token };
  struct Case {
    const char* name;
    std::vector<std::pair<Op, std::string>> steps;
    // The order is part of the check, because the headers keep the position of their first
    // insertion. A second token takes the place of the first, ahead of a child id that was added
    // between them.
    std::string expected;  // "name=value;" in order
    // Validity follows the child id and not the token: a child id alone is valid, a token alone is
    // not. An empty token also clears the child id, so it ends as not valid.
    bool valid;
  } cases[] = {
      {"token and child", {{Child, "c1"}, {Token, "t1"}}, "X-Child-Id=c1;Authorization=Bearer t1;", true},
      {"empty token drops the child id", {{Child, "c1"}, {Token, "t1"}, {Token, ""}}, "", false},
      {"token alone is not valid", {{Token, "t1"}}, "Authorization=Bearer t1;", false},
      {"child alone is valid", {{Child, "c1"}}, "X-Child-Id=c1;", true},
      {"empty child removes it", {{Token, "t1"}, {Child, "c1"}, {Child, ""}}, "Authorization=Bearer t1;", false},
      {"new token replaces in place", {{Token, "t1"}, {Child, "c"}, {Token, "t2"}},
       "Authorization=Bearer t2;X-Child-Id=c;", true},
  };
  for (auto& c : cases) {
    // The headers are static, so without this reset a case would start with those of the case
    // before it. The reset after the loop keeps the last case from leaking into later tests.
    HeadersHelper::Reset();
    for (auto& [op, arg] : c.steps) {
      if (op == Child) HeadersHelper::SetChildId(arg);
      else HeadersHelper::SetAuthHeader(arg);
    }
    std::string got;
    for (auto& [k, v] : HeadersHelper::authHeaders) got += k + "=" + v + ";";
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(HeadersHelper::IsAuthHeaderValid(), c.valid) << c.name;
  }
  HeadersHelper::Reset();
}

TEST(HeadersHelperTest, AddAllHeadersReplacesTheRequestsHeaders) {
  ServicesWorld w;
  Activities::Core::ActivityRuntime::Instance().SetCurrentActivityLoadParams(w.Params(""));
  Activities::Core::ActivityRuntime::Instance().CurrentActivityLoadParams()->configs.clientVersion = "5.2.0 (203)";
  HeadersHelper::SetChildId("c1");
  HeadersHelper::SetAuthHeader("tok");
  RequestHelper r;
  // X-Old and the stale token are there to be lost: the name list below has no X-Old, and the
  // token must be the session's. Headers set by a caller before AddAllHeaders therefore do not
  // survive it.
  r.Headers.insert_or_assign("X-Old", "1");
  r.Headers.insert_or_assign("Authorization", "Bearer stale");
  HeadersHelper::AddAllHeaders(r);
  std::vector<std::string> names;
  for (auto& [k, v] : r.Headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Child-Id", "Authorization", "X-System-Version", "User-Agent"}));
  EXPECT_EQ(r.Headers["Authorization"], "Bearer tok");
  EXPECT_EQ(r.Headers["X-System-Version"], "7");
  std::string ua = r.Headers["User-Agent"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after "Android " depends on the machine and is left open.
  EXPECT_EQ(ua.rfind("Zorvet/5.2.0 (com.marbix.zorvet; build:203; Android ", 0), 0u) << ua;

  // Built once: a later client version changes nothing; the items version replaces the system one.
  Activities::Core::ActivityRuntime::Instance().CurrentActivityLoadParams()->configs.clientVersion = "9.9.9 (1)";
  RequestHelper items;
  HeadersHelper::AddAllHeaders(items, "3");
  EXPECT_EQ(items.Headers["User-Agent"], ua);
  EXPECT_EQ(items.Headers["X-System-Version"], "3");
}

TEST(ServiceLocatorTest, EndpointsVersionsAndTheDeveloperGate) {
  ServicesWorld w([](ServiceSettings& s) { s.customEndpoint = "tunnel.example.invalid"; });
  ServiceLocator& loc = ServiceLocator::Instance();
  EXPECT_EQ(loc.systemVersion, "7");
  EXPECT_EQ(loc.itemsVersion, "3");
  EXPECT_EQ(loc.stagingEndpoint().endpointAddress, w.backend.BaseUrl());
  EXPECT_EQ(loc.localEndpoint().endpointType, EndpointType::Custom);
  EXPECT_EQ(loc.localEndpoint().endpointAddress, "https://tunnel.example.invalid");

  ASSERT_TRUE(loc.Configure(EndpointType::Prod));
  EXPECT_EQ(loc.apiEndpoint->endpointType, EndpointType::Prod);
  // Each service holds an endpoint of its own, so a switch has to reach all three as well as the
  // locator.
  EXPECT_EQ(w.auth().apiEndpoint->endpointType, EndpointType::Prod);
  EXPECT_EQ(w.avatars().apiEndpoint->endpointType, EndpointType::Prod);
  EXPECT_EQ(w.items().apiEndpoint->endpointType, EndpointType::Prod);

  bool selected = loc.Configure(EndpointType::Custom);
  // Whether Custom can be chosen is up to DeveloperEndpointSelectable, so both outcomes are
  // accepted. A refused choice must return false and leave Prod in force.
  EXPECT_EQ(selected, DeveloperEndpointSelectable());
  EXPECT_EQ(loc.apiEndpoint->endpointType, selected ? EndpointType::Custom : EndpointType::Prod);

  // The runtime's staging switch goes through the installed hook.
  EngineAPI::configureServices(true);
  EXPECT_EQ(loc.apiEndpoint->endpointType, EndpointType::Staging);
}

TEST(ServiceSettingsTest, ChecksAndTheShippedFile) {
  struct Case {
    const char* name;
    std::function<void(ServiceSettings&)> change;
    bool ok;
  } cases[] = {
      {"defaults", [](ServiceSettings&) {}, true},
      {"loopback http", [](ServiceSettings& s) { s.stagingEndpoint = "http://127.0.0.1:8080"; }, true},
      {"plain http elsewhere", [](ServiceSettings& s) { s.productionEndpoint = "http://api.example.com"; }, false},
      {"look-alike loopback", [](ServiceSettings& s) { s.stagingEndpoint = "http://127.0.0.1.evil.com"; }, false},
      {"trailing slash", [](ServiceSettings& s) { s.productionEndpoint = "https://api.example.com/"; }, false},
      {"tunnel with scheme", [](ServiceSettings& s) { s.customEndpoint = "http://tunnel"; }, false},
      {"retries", [](ServiceSettings& s) { s.retries = -1; }, false},
      {"zero time-out", [](ServiceSettings& s) { s.requestTimeoutSeconds = 0; }, false},
  };
  for (auto& c : cases) {
    ServiceSettings s;
    c.change(s);
    // Check returns an error text, and an empty one means the settings are accepted. The
    // look-alike case begins with the loopback address but names another host, so comparing only
    // the start of the URL would let it through.
    EXPECT_EQ(s.Check().empty(), c.ok) << c.name << ": " << s.Check();
  }
  ServiceSettings shipped;
  std::string err;
  // The settings file in the source data folder is loaded too, so an edit that makes it unreadable
  // or invalid fails here.
  EXPECT_TRUE(ServiceSettings::Load(std::string(ZV_SOURCE_DATA_DIR) + "/settings/services.json", shipped, &err)) << err;
  EXPECT_FALSE(ServiceSettings::Load("/nonexistent/services.json", shipped, &err));
}

TEST(SafeIdsTest, GuidsSegmentsAndEncoding) {
  EXPECT_TRUE(IsCanonicalGuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(IsCanonicalGuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // These differ from a good id in one way each where possible: a digit too few, no dashes, a
  // letter outside hexadecimal, or one character after the end. The whole string must match, not
  // just its beginning.
  for (const char* bad : {"", "../../etc/passwd", "0f8fad5b-d9cb-469f-a165-70867728950", "0f9ea6a6c3133e594c286efe3b064325",
                          "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b-d9cb-469f-a165-70867728950e/"})
    EXPECT_FALSE(IsCanonicalGuid(bad)) << bad;
  // Two dots are refused even inside a name, as in x..y, and so are a backslash and a line break.
  for (const char* bad : {"", ".", "..", "a/b", "a?b", "a#b", "a\\b", "x..y", "a\nb"})
    EXPECT_FALSE(IsSafeUrlSegment(bad)) << bad;
  EXPECT_TRUE(IsSafeUrlSegment("hair_color"));
  // Encoding works on bytes, so é, which is two bytes in UTF-8, becomes %C3%A9. The percent sign
  // itself becomes %25, so encoding a text twice changes it again.
  EXPECT_EQ(PercentEncode("a b&c=d%é"), "a%20b%26c%3Dd%25%C3%A9");
  EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
}

}  // namespace
}  // namespace zvtest
