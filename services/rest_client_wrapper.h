/*
 * Adds the session and custom headers to a request and hands it on to RestClient, which runs it
 * and returns the promise. The overloads that take an address build a fresh request through New;
 * those that take a request add the headers to the caller's own object, so its other settings,
 * such as retries or an abort, stay in the caller's hands.
 */
#pragma once
// The REST client with the session and custom headers added: what the services send through.
#include <string>
#include <vector>

#include "services/headers_helper.h"
#include "services/rest_client.h"

namespace Zorvet::Core::Api {

class RestClientWrapper {
 public:
  template <class T>
  static zv::net::Promise<T> Get(const std::string& url) {
    return Tarvello::RestClient::Get<T>(New(url));
  }
  template <class T>
  static zv::net::Promise<std::vector<T>> GetArray(const std::string& url) {
    return Tarvello::RestClient::GetArray<T>(New(url));
  }
  // The request must not be null: it is dereferenced here, before RestClient makes its own null
  // check.
  template <class T>
  static zv::net::Promise<std::vector<T>> GetArray(const Tarvello::RequestPtr& request, const std::string& version) {
    HeadersHelper::AddAllHeaders(*request, version);
    return Tarvello::RestClient::GetArray<T>(request);
  }
  static zv::net::Promise<Tarvello::ResponseHelper> Get(const Tarvello::RequestPtr& request) {
    HeadersHelper::AddAllHeaders(*request);
    return Tarvello::RestClient::Get(request);
  }
  static zv::net::Promise<Tarvello::ResponseHelper> Get(const Tarvello::RequestPtr& request, const std::string& version) {
    HeadersHelper::AddAllHeaders(*request, version);
    return Tarvello::RestClient::Get(request);
  }
  static zv::net::Promise<Tarvello::ResponseHelper> Put(const Tarvello::RequestPtr& request) {
    HeadersHelper::AddAllHeaders(*request);
    return Tarvello::RestClient::Put(request);
  }

 private:
  static Tarvello::RequestPtr New(const std::string& url) {
    auto r = std::make_shared<Tarvello::RequestHelper>();
    r->Uri = url;
    HeadersHelper::AddAllHeaders(*r);
    return r;
  }
};

}  // namespace Zorvet::Core::Api
