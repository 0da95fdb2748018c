/*
 * Keeps two process-wide header maps and merges them into requests. The session map follows
 * sign-in and the chosen child; the custom map is built once and kept until Reset. A request gets
 * copies, so later session changes do not reach one already filled. The maps have no lock, so
 * calls must not overlap across threads.
 */
#include "services/headers_helper.h"

#include <vector>

#include "engine/core/app.h"
#include "runtime/activity_load_params.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

Tarvello::HeaderMap HeadersHelper::authHeaders;
Tarvello::HeaderMap HeadersHelper::customHeaders_;
bool HeadersHelper::customBuilt_ = false;

void HeadersHelper::SetChildId(const std::string& childId) {
  // Erased rather than stored blank, because IsAuthHeaderValid only asks whether the entry exists.
  if (childId.empty()) authHeaders.erase("X-Child-Id");
  else authHeaders.insert_or_assign("X-Child-Id", childId);
}

void HeadersHelper::SetAuthHeader(const std::string& accessToken) {
  // Since this drops the child id as well, a new sign-in has to call SetChildId again.
  if (accessToken.empty()) authHeaders.clear();
  else authHeaders.insert_or_assign("Authorization", "Bearer " + accessToken);
}

void HeadersHelper::OverrideAuthHeader(Tarvello::RequestHelper& request, const std::string& accessToken) {
  // Changes this request alone. It has to follow AddAllHeaders, which would replace the map and
  // lose the override.
  request.Headers.insert_or_assign("Authorization", "Bearer " + accessToken);
}

bool HeadersHelper::IsAuthHeaderValid() { return authHeaders.find("X-Child-Id") != authHeaders.end(); }

std::string HeadersHelper::OsVersionFrom(std::string_view d) {
  // Starting with one empty piece keeps back() valid. "Android OS 13 / API-33" gives "13"; "Linux
  // 6.1" has two pieces and gives "".
  std::vector<std::string> pieces(1);
  for (char c : d) {
    if (c == '-' || c == ' ' || c == '(' || c == ')') pieces.emplace_back();
    else pieces.back() += c;
  }
  return pieces.size() >= 3 ? pieces[2] : std::string();
}

std::pair<std::string, std::string> HeadersHelper::VersionAndBuild(std::string_view clientVersion) {
  std::vector<std::string> pieces(1);
  for (char c : clientVersion) {
    if (c == ' ') pieces.emplace_back();
    else pieces.back() += c;
  }
  if (clientVersion.empty() || pieces.size() < 2) return {kDefaultVersion, kDefaultBuild};
  std::string build = pieces[1];
  size_t a = build.find_first_not_of("()");
  size_t b = build.find_last_not_of("()");
  // A piece made only of brackets leaves an empty build, not the default one.
  build = a == std::string::npos ? std::string() : build.substr(a, b - a + 1);
  return {pieces[0], build};
}

std::string HeadersHelper::UserAgent(const std::string& version, const std::string& build, const std::string& osVersion,
                                     const std::string& engineVersion) {
  return "Zorvet/" + version + " (com.marbix.zorvet; build:" + build + "; Android " + osVersion + ") Engine/" +
         engineVersion;
}

const Tarvello::HeaderMap& HeadersHelper::CustomHeaders() {
  if (customBuilt_) return customHeaders_;
  customBuilt_ = true;
  customHeaders_.insert_or_assign("X-System-Version", ServiceLocator::Instance().systemVersion);
  std::string clientVersion;
  // Without load parameters the version stays empty and the defaults are used; the result is then
  // kept until Reset.
  if (auto* rt = Activities::Core::ActivityRuntime::Existing())
    if (auto p = rt->CurrentActivityLoadParams()) clientVersion = p->configs.clientVersion;
  auto [version, build] = VersionAndBuild(clientVersion);
  customHeaders_.insert_or_assign(
      "User-Agent", UserAgent(version, build, OsVersionFrom(zv::Application::operatingSystem()), zv::Application::version()));
  return customHeaders_;
}

void HeadersHelper::AddAllHeaders(Tarvello::RequestHelper& request) {
  Tarvello::HeaderMap all;
  for (auto& [k, v] : authHeaders) all.insert_or_assign(k, v);
  // Added second, so a custom header wins over a session header with the same key.
  for (auto& [k, v] : CustomHeaders()) all.insert_or_assign(k, v);
  request.Headers = std::move(all);
}

void HeadersHelper::AddAllHeaders(Tarvello::RequestHelper& request, const std::string& version) {
  AddAllHeaders(request);
  request.Headers.insert_or_assign("X-System-Version", version);
}

void HeadersHelper::Reset() {
  authHeaders.clear();
  customHeaders_.clear();
  // Cleared together with the map; otherwise CustomHeaders would keep returning an empty one.
  customBuilt_ = false;
}

}  // namespace Zorvet::Core::Api
