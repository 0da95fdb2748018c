/*
 * Turns a request record into an HTTP transfer and settles one promise with its outcome.
 * RestClient::Request starts the Loop coroutine on the persistent runner; each pass rebuilds the
 * transport request from the record and the static default maps, sends it, waits for the answer,
 * an abort or the time-out, then resolves, rejects or goes round again. Caller and routine share
 * the RequestHelper, so headers changed between passes take effect. Two guard objects in the
 * coroutine frame cover its early destruction: one cancels the transfer, the other rejects the
 * promise.
 */
#include "services/rest_client.h"

#include <cctype>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/net/net_service.h"
#include "services/safe_ids.h"

namespace Tarvello {

using zv::net::HttpError;
using zv::net::HttpMethod;
using zv::net::HttpRequest;
using zv::net::HttpResponse;

// RequestHelper copies these values when it is constructed, so a change here reaches later
// requests only.
RequestDefaults& DefaultRequestSettings() {
  static RequestDefaults d;
  return d;
}

std::function<Promise<bool>(const RequestPtr&)> RestClient::DefaultUnauthorizeCallback;
HeaderMap RestClient::DefaultRequestHeaders;
HeaderMap RestClient::DefaultRequestParams;

namespace {

// The unsigned char casts matter because std::tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The match is case-sensitive, and a name not listed here is sent as GET.
HttpMethod MethodOf(const std::string& m) {
  if (m == "POST") return HttpMethod::Post;
  if (m == "PUT") return HttpMethod::Put;
  if (m == "DELETE") return HttpMethod::Delete;
  if (m == "PATCH") return HttpMethod::Patch;
  if (m == "HEAD") return HttpMethod::Head;
  return HttpMethod::Get;
}

HttpRequest Build(const RequestHelper& r) {
  HttpRequest h;
  h.method = MethodOf(r.Method);
  h.url = r.Uri;
  if (!RestClient::DefaultRequestParams.empty()) {
    std::string q;
    for (auto& [k, v] : RestClient::DefaultRequestParams)
      q += (q.empty() ? "" : "&") + Zorvet::Core::Api::PercentEncode(k) + "=" + Zorvet::Core::Api::PercentEncode(v);
    // Joins with '&' when the address already has a query: k=v turns "/items?page=2" into
    // "/items?page=2&k=v".
    h.url += (h.url.find('?') == std::string::npos ? "?" : "&") + q;
  }
  // The loop counts its own time-out in scaled time; the transport only bounds the connect.
  h.timeoutSeconds = 0;
  std::string headerType;
  for (const HeaderMap* map : {static_cast<const HeaderMap*>(&RestClient::DefaultRequestHeaders), &r.Headers})
    for (auto& [k, v] : *map) {
      // Held back so that at most one Content-Type goes out of these maps. The request's own map
      // is read second, so its value replaces the default one.
      if (SameName(k, "Content-Type")) {
        headerType = v;
        continue;
      }
      h.headers.emplace_back(k, v);
    }
  // Tests whether BodyRaw is set, not whether it has text, so an empty BodyRaw still wins over
  // Body.
  const std::optional<std::string>& body = r.BodyRaw ? r.BodyRaw : r.Body;
  if (body) {
    h.body = *body;
    std::string type = !r.ContentType.empty() ? r.ContentType : !headerType.empty() ? headerType : "application/json";
    h.headers.emplace_back("Content-Type", type);
  } else if (!headerType.empty() || !r.ContentType.empty()) {
    h.headers.emplace_back("Content-Type", !r.ContentType.empty() ? r.ContentType : headerType);
  }
  return h;
}

ResponseHelper Wrap(const HttpResponse& r) {
  ResponseHelper out;
  out.StatusCode = r.status;
  out.Text = r.body;
  out.Error = r.errorText;
  out.Headers = r.headers;
  return out;
}

RequestException ExceptionOf(const HttpResponse& r, const RequestHelper& req) {
  std::string message = r.errorText.empty() ? "request failed" : r.errorText;
  return RequestException(message, r.isHttpError(), r.isNetworkError(), r.status, r.isHttpError() ? r.errorText : "",
                          req.ParseResponseBody ? r.body : "body not parsed");
}

// Settles the request's promise if the routine ends without doing so (its runner went away):
// the rejection goes through the main queue, since this runs while routines are being torn down.
struct SettleGuard {
  Promise<ResponseHelper> out;
  zv::MainQueue* queue;
  ~SettleGuard() {
    if (!out.IsPending() || !queue) return;
    // Copies of a Promise share one state, so the posted lambda can settle it after this guard is
    // gone.
    queue->Post([p = out]() mutable {
      p.Reject(std::make_exception_ptr(RequestException("request abandoned: its runner is gone", false, true, 0, "", "")));
    });
  }
};

// Cancels a transfer that is still in flight when the routine ends.
struct TransferGuard {
  zv::net::HttpClient* http = nullptr;
  zv::net::RequestId id = 0;
  std::shared_ptr<std::optional<HttpResponse>> got;
  ~TransferGuard() {
    // A filled slot means the answer has arrived; a reset got disarms the guard.
    if (http && got && !got->has_value()) http->Cancel(id);
  }
};

// req and out are taken by value so that the coroutine frame keeps them alive across the waits.
// One counter serves network failures and 401 answers: with Retries = 3, two network errors
// followed by two 401s bring it to 4, and the request rejects.
zv::Routine Loop(zv::Engine& engine, RequestPtr req, Promise<ResponseHelper> out) {
  SettleGuard settle{out, &engine.mainQueue()};
  auto& http = engine.Service<zv::net::NetService>().http();
  int retries = 0;
  for (;;) {
    HttpRequest hr = Build(*req);
    // A refused address rejects without using up retries, since sending it again would not change
    // it.
    std::string refused = http.CheckUrl(hr.url, hr.method);
    if (!refused.empty()) {
      out.Reject(std::make_exception_ptr(RequestException(refused, false, false, 0, "", "")));
      co_return;
    }
    // The slot is shared with the callback, so an answer that comes after the routine has ended
    // still has somewhere valid to go.
    auto got = std::make_shared<std::optional<HttpResponse>>();
    TransferGuard transfer{&http, 0, got};
    transfer.id = http.Send(std::move(hr), [got](HttpResponse r) { *got = std::move(r); });
    const double timeout = req->TimeoutSeconds;
    const double deadline = engine.time().time + timeout;
    // A TimeoutSeconds of 0 or less leaves only an answer or an abort to end the wait. The 1e-9
    // absorbs rounding in the deadline sum.
    zv::Until answered([&] {
      return got->has_value() || req->IsAborted || (timeout > 0 && engine.time().time + 1e-9 >= deadline);
    });
    co_await answered;
    HttpResponse resp;
    if (got->has_value()) {
      resp = std::move(**got);
    } else {
      http.Cancel(transfer.id);
      resp.error = req->IsAborted ? HttpError::Cancelled : HttpError::Timeout;
      char buf[64];
      std::snprintf(buf, sizeof buf, "request timed out after %g s", timeout);
      resp.errorText = req->IsAborted ? "request aborted" : buf;
    }
    // Disarms the guard: the transfer is answered or already cancelled, and the waits below must
    // not lead to a second Cancel.
    transfer.got.reset();
    // With IgnoreHttpException an error status, 401 included, resolves here, so neither the hook
    // nor a retry runs.
    if (resp.ok() || (resp.isHttpError() && req->IgnoreHttpException)) {
      out.Resolve(Wrap(resp));
      co_return;
    }
    // Compared before the increment, so Retries = 3 allows four attempts in all.
    if (resp.isNetworkError() && !req->IsAborted && retries < req->Retries) {
      co_await zv::Seconds(req->RetrySecondsDelay);
      ++retries;
      if (req->RetryCallback) req->RetryCallback(ExceptionOf(resp, *req), retries);
      continue;
    }
    if (resp.isHttpError() && resp.status == 401 && !req->SkipUnauthorizedHook && !req->IsAborted) {
      // The hook starts before the delay, so the two waits overlap: a 5 s refresh with a 2 s delay
      // costs about 5 s. With no hook installed the 401 is simply retried.
      Promise<bool> refreshed = RestClient::DefaultUnauthorizeCallback ? RestClient::DefaultUnauthorizeCallback(req)
                                                                        : Promise<bool>::Resolved(true);
      co_await zv::Seconds(req->RetrySecondsDelay);
      zv::Until refreshDone([&] { return !refreshed.IsPending(); });
      co_await refreshDone;
      ++retries;
      RequestException e = ExceptionOf(resp, *req);
      if (req->RetryCallback) req->RetryCallback(e, retries);
      // A refresh that failed leaves nothing to retry with.
      bool goOn = refreshed.IsResolved() && refreshed.Value();
      // Compared after the increment, so three retries are again allowed and the fourth 401
      // rejects. RetryCallback has run by then, for the final failure too.
      if (retries > req->Retries || !goOn || req->IsAborted) {
        out.Reject(std::make_exception_ptr(e));
        co_return;
      }
      continue;
    }
    out.Reject(std::make_exception_ptr(ExceptionOf(resp, *req)));
    co_return;
  }
}

}  // namespace

std::string ResponseHelper::GetHeader(std::string_view name) const {
  for (auto& [k, v] : Headers)
    if (SameName(k, name)) return v;
  return {};
}

RequestException::RequestException(std::string message, bool isHttpError, bool isNetworkError, int64_t statusCode,
                                   std::string serverMessage, std::string response)
    : std::runtime_error(std::move(message)),
      IsHttpError(isHttpError),
      IsNetworkError(isNetworkError),
      StatusCode(statusCode),
      ServerMessage(std::move(serverMessage)),
      Response(std::move(response)) {}

// Rethrowing is how the object behind an exception_ptr is reached; null or another type gives
// nullopt.
std::optional<RequestException> RequestException::From(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const RequestException& x) {
    return x;
  } catch (...) {
  }
  return std::nullopt;
}

// A null request passes through, and Request turns it into a rejection.
Promise<ResponseHelper> RestClient::WithMethod(RequestPtr r, const char* method) {
  if (r) r->Method = method;
  return Request(std::move(r));
}

Promise<ResponseHelper> RestClient::Request(RequestPtr request) {
  Promise<ResponseHelper> out;
  zv::Engine* engine = zv::Engine::Current();
  if (!request || !engine) {
    out.Reject(std::make_exception_ptr(RequestException(request ? "no engine to run the request" : "no request",
                                                        false, false, 0, "", "")));
    return out;
  }
  if (request->Method.empty()) request->Method = "GET";
  RestClientRunner& runner = RestClientRunner::Instance();
  zv::RoutineHandle h = runner.StartRoutine(Loop(*engine, std::move(request), out));
  // A promise that has already settled needs nothing more, hence the IsPending test beside the
  // handle.
  if (!h.IsValid() && out.IsPending()) {
    engine->mainQueue().Post([out]() mutable {
      out.Reject(std::make_exception_ptr(RequestException("the request runner is not running", false, false, 0, "", "")));
    });
  }
  return out;
}

// The values in DefaultRequestSettings() are left as they are.
void RestClient::Reset() {
  DefaultUnauthorizeCallback = nullptr;
  DefaultRequestHeaders.clear();
  DefaultRequestParams.clear();
}

}  // namespace Tarvello
