#pragma once
// The REST client every web service goes through: a request record, promise-returning
// operations, and a retry loop that runs as a routine on a persistent runner object, so a
// request outlives the scene that made it.
//
//   auto req = std::make_shared<RequestHelper>();
//   req->Uri = base + "/avatars";
//   RestClient::GetArray<AvatarResponse>(req).Then(...).Catch(...);
//
// The loop: a network error (a time-out included) is retried after RetrySecondsDelay of scaled
// time, up to Retries times; a 401 runs the unauthorised hook, waits the delay and for the hook
// to finish, and is retried with whatever the request's "Authorization" header holds then; any
// other failure rejects at once. Every promise settles.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/net/http_client.h"
#include "engine/net/promise.h"
#include "engine/serial/ordered_map.h"
#include "engine/serial/reflect.h"
#include "runtime/util/singleton.h"

namespace Tarvello {

using zv::net::Promise;
using HeaderMap = zv::OrderedMap<std::string, std::string>;

// What a new request starts with; the services install their settings here.
struct RequestDefaults {
  int retries = 3;
  float retrySecondsDelay = 2.0f;
  double timeoutSeconds = 30;  // scaled time per attempt
};
RequestDefaults& DefaultRequestSettings();

class RequestException;

struct RequestHelper {
  std::string Uri;
  std::string Method;                  // set by the operation
  std::optional<std::string> Body;     // JSON text of a record (SetBody)
  std::optional<std::string> BodyRaw;  // sent as is; wins over Body
  std::string ContentType;             // wins over a "Content-Type" header and the JSON default
  int Retries = DefaultRequestSettings().retries;
  float RetrySecondsDelay = DefaultRequestSettings().retrySecondsDelay;
  double TimeoutSeconds = DefaultRequestSettings().timeoutSeconds;
  std::function<void(const RequestException&, int attempt)> RetryCallback;
  bool ParseResponseBody = true;
  bool IgnoreHttpException = false;
  // Requests that must never start a token refresh (the refresh itself, the login): a 401 then
  // rejects at once.
  bool SkipUnauthorizedHook = false;
  HeaderMap Headers;
  bool IsAborted = false;

  template <class T>
  void SetBody(const T& record) {
    Body = zv::WriteRecord(record);
  }
  // Stops the request: a transfer in flight is cancelled, no retry follows, the promise rejects.
  void Abort() { IsAborted = true; }
};
using RequestPtr = std::shared_ptr<RequestHelper>;

struct ResponseHelper {
  long StatusCode = 0;
  std::string Text;   // the answer's bytes
  std::string Error;  // empty after a valid answer
  std::vector<std::pair<std::string, std::string>> Headers;  // names in lower case
  std::string GetHeader(std::string_view name) const;
};

class RequestException : public std::runtime_error {
 public:
  RequestException(std::string message, bool isHttpError, bool isNetworkError, int64_t statusCode,
                   std::string serverMessage, std::string response);
  bool IsHttpError = false;
  bool IsNetworkError = false;
  int64_t StatusCode = 0;
  std::string ServerMessage;
  std::string Response;  // the answer text, or "body not parsed"

  // The RequestException inside an error, when it is one.
  static std::optional<RequestException> From(const std::exception_ptr& e);
};

// The persistent object the request routines run on (created on first use, kept across loads).
class RestClientRunner : public Activities::Core::RuntimeSingleton<RestClientRunner> {};

class RestClient {
 public:
  // Run with the pending request whenever an answer has status 401 (not for requests that skip
  // it). Its promise tells whether a retry makes sense; the loop waits for it.
  static std::function<Promise<bool>(const RequestPtr&)> DefaultUnauthorizeCallback;
  static HeaderMap DefaultRequestHeaders;  // sent first with every request (empty)
  static HeaderMap DefaultRequestParams;   // added to every query (empty)

  // The raw answer; rejects with a RequestException.
  static Promise<ResponseHelper> Request(RequestPtr request);
  static Promise<ResponseHelper> Get(RequestPtr r) { return WithMethod(std::move(r), "GET"); }
  static Promise<ResponseHelper> Post(RequestPtr r) { return WithMethod(std::move(r), "POST"); }
  static Promise<ResponseHelper> Put(RequestPtr r) { return WithMethod(std::move(r), "PUT"); }
  static Promise<ResponseHelper> Delete(RequestPtr r) { return WithMethod(std::move(r), "DELETE"); }

  // A record of T parsed from the answer; an answer that does not parse rejects.
  template <class T>
  static Promise<T> Get(RequestPtr r) {
    return Parsed<T>(WithMethod(std::move(r), "GET"));
  }
  template <class T>
  static Promise<T> Post(RequestPtr r) {
    return Parsed<T>(WithMethod(std::move(r), "POST"));
  }
  template <class T>
  static Promise<T> Put(RequestPtr r) {
    return Parsed<T>(WithMethod(std::move(r), "PUT"));
  }
  // An answer that is a top-level JSON array of T.
  template <class T>
  static Promise<std::vector<T>> GetArray(RequestPtr r) {
    return Parsed<std::vector<T>>(WithMethod(std::move(r), "GET"));
  }

  // Drops the hook and the default maps (an engine's or a test's end).
  static void Reset();

  template <class T>
  static Promise<T> Parsed(const Promise<ResponseHelper>& p) {
    return p.Then([](const ResponseHelper& r) -> T {
      T out{};
      std::string err;
      if (!zv::ReadRecord(std::string_view(r.Text), out, &err))
        throw RequestException("the answer could not be read: " + err, false, false, r.StatusCode, "",
                               "body not parsed");
      return out;
    });
  }

 private:
  static Promise<ResponseHelper> WithMethod(RequestPtr r, const char* method);
};

}  // namespace Tarvello
