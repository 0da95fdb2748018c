#pragma once
// The headers that go with every authorised request: the session's bearer token and child id,
// the content version and the User-Agent.
#include <string>
#include <string_view>
#include <utility>

#include "services/rest_client.h"

namespace Zorvet::Core::Api {

class HeadersHelper {
 public:
  // "Authorization" and "X-Child-Id".
  static Tarvello::HeaderMap authHeaders;

  static void SetChildId(const std::string& childId);
  // An empty token empties the session headers, the child id included.
  static void SetAuthHeader(const std::string& accessToken);
  static void OverrideAuthHeader(Tarvello::RequestHelper& request, const std::string& accessToken);
  // True when the child id is set (the token is not looked at).
  static bool IsAuthHeaderValid();
  // "X-System-Version" and "User-Agent", built on first read and never rebuilt.
  static const Tarvello::HeaderMap& CustomHeaders();
  // Replaces the request's headers with the session headers and then the custom ones.
  static void AddAllHeaders(Tarvello::RequestHelper& request);
  static void AddAllHeaders(Tarvello::RequestHelper& request, const std::string& version);

  // The pieces of the User-Agent, for the builder above and its tests.
  // The third piece of the description split at '-', ' ', '(' and ')', or "" when there is none.
  static std::string OsVersionFrom(std::string_view osDescription);
  // "5.2.0 (203)" gives {"5.2.0", "203"}; anything with fewer than two pieces the defaults.
  static std::pair<std::string, std::string> VersionAndBuild(std::string_view clientVersion);
  static std::string UserAgent(const std::string& version, const std::string& build, const std::string& osVersion,
                               const std::string& engineVersion);

  static constexpr const char* kDefaultVersion = "5.1.0";
  static constexpr const char* kDefaultBuild = "186";

  // Forgets both maps (tests, and a process that installs the services again).
  static void Reset();

 private:
  static bool customBuilt_;
  static Tarvello::HeaderMap customHeaders_;
};

}  // namespace Zorvet::Core::Api
