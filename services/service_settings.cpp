/*
 * Loads the service settings from a JSON file and checks their values. Load parses into a local
 * record, runs Check on it and hands it over only when both succeed. Check can also be called on
 * settings that were built in code.
 */
#include "services/service_settings.h"

#include <cmath>

#include "engine/core/files.h"

namespace Zorvet::Core::Api {

namespace {
bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// https anywhere; plain http only for loopback hosts (the test back end and the demo).
bool AcceptableBase(const std::string& url) {
  if (StartsWith(url, "https://")) return url.size() > 8;
  for (std::string_view loop : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
    if (StartsWith(url, loop)) {
      char next = url.size() > loop.size() ? url[loop.size()] : '\0';
      return next == '\0' || next == ':' || next == '/';
    }
  return false;
}
}  // namespace

std::string ServiceSettings::Check() const {
  for (auto* u : {&productionEndpoint, &stagingEndpoint})
    if (!AcceptableBase(*u)) return "endpoint '" + *u + "' is neither https nor a loopback address";
  // Request paths are appended with their own leading '/', so a base that ends with one would
  // double it.
  for (auto* u : {&productionEndpoint, &stagingEndpoint})
    if (!u->empty() && u->back() == '/') return "endpoint '" + *u + "' ends with '/'";
  // A port is accepted, and so is an empty value, which leaves the custom endpoint without an
  // address.
  if (customEndpoint.find("://") != std::string::npos || customEndpoint.find('/') != std::string::npos)
    return "the custom endpoint is a host name without scheme or path";
  if (!remoteConfigUrl.empty() && !AcceptableBase(remoteConfigUrl))
    return "remote configuration address '" + remoteConfigUrl + "' is neither https nor a loopback address";
  if (retries < 0 || retries > 10) return "retries must be 0 to 10";
  // NaN is false in both range comparisons and would pass them, hence the isfinite test.
  if (!std::isfinite(retrySecondsDelay) || retrySecondsDelay < 0 || retrySecondsDelay > 60)
    return "retrySecondsDelay must be 0 to 60";
  if (!std::isfinite(requestTimeoutSeconds) || requestTimeoutSeconds <= 0 || requestTimeoutSeconds > 600)
    return "requestTimeoutSeconds must be above 0 and at most 600";
  if (!std::isfinite(remoteConfigTimeoutSeconds) || remoteConfigTimeoutSeconds <= 0 || remoteConfigTimeoutSeconds > 600)
    return "remoteConfigTimeoutSeconds must be above 0 and at most 600";
  return "";
}

bool ServiceSettings::Load(const std::string& path, ServiceSettings& out, std::string* error) {
  auto text = zv::files::ReadText(path);
  if (!text) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  ServiceSettings s;
  std::string err;
  if (!zv::ReadRecord(std::string_view(*text), s, &err)) {
    if (error) *error = path + ": " + err;
    return false;
  }
  if (std::string bad = s.Check(); !bad.empty()) {
    if (error) *error = path + ": " + bad;
    return false;
  }
  // Reached only after both checks, so a failed Load leaves out as it was.
  out = std::move(s);
  return true;
}

}  // namespace Zorvet::Core::Api
