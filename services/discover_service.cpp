/*
 * Builds discover URLs and sends them as typed GET requests once the authentication check has
 * passed. Configure has to run first; until then both calls give a rejected promise. Failures
 * reach the caller through the promise.
 */
#include "services/discover_service.h"

#include "services/auth_service.h"
#include "services/rest_client_wrapper.h"

namespace Zorvet::Core::Api {

using Tarvello::RequestHelper;
using Tarvello::RestClient;
using zv::net::Promise;

namespace {
// A relative path of plain segments: the endpoint's host stays the one contacted.
bool IsPlainPath(const std::string& p) {
  // "/discover/a" passes; "/", "discover/a" and "/a//b" do not. The leading slash matters because
  // the path is appended directly to the address, where other text could extend the host name.
  if (p.size() < 2 || p[0] != '/' || p.find("//") != std::string::npos) return false;
  if (p.find("..") != std::string::npos || p.find('#') != std::string::npos || p.find('\\') != std::string::npos)
    return false;
  for (char c : p)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

template <class T>
Promise<T> AfterCheck(AuthService* auth, std::string url) {
  if (!auth) return Promise<T>::Rejected("the discover service is not configured");
  auto get = [url](bool) { return RestClientWrapper::Get<T>(url); };
  // The check is a gate: a refusal rejects, any answer lets the request go.
  return auth->CheckAuthentication().Then(get);
}
}  // namespace

void DiscoverService::Configure(const ApiEndpoint& endpoint, AuthService& auth) {
  apiEndpoint = endpoint;
  // Kept as a plain pointer, so the auth service must outlive this one.
  auth_ = &auth;
}

Promise<DiscoverResponse> DiscoverService::DiscoverPlay() {
  return AfterCheck<DiscoverResponse>(auth_, (apiEndpoint ? apiEndpoint->endpointAddress : "") + "/discover/play");
}

Promise<SectionResponse> DiscoverService::DiscoverModules(const std::string& modulePath) {
  if (!IsPlainPath(modulePath)) return Promise<SectionResponse>::Rejected("invalid module path");
  return AfterCheck<SectionResponse>(auth_, (apiEndpoint ? apiEndpoint->endpointAddress : "") + modulePath);
}

}  // namespace Zorvet::Core::Api
