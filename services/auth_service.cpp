/*
 * Holds the signed-in session and keeps the request headers matching it. A session arrives from
 * the host through SetActivityParams or from the server through StoreAuth, and leaves through
 * Logout; each of these moves sessionGeneration_ on, updates the headers and then fires the
 * events. RefreshToken compares that generation before and after its request, so a late answer
 * can't overwrite a newer session. Requests refused as unauthorized come in through
 * RefreshExistingToken and share the refresh that is already running.
 */
#include "services/auth_service.h"

#include "engine/core/app.h"
#include "engine/core/log.h"
#include "runtime/engine_api.h"
#include "services/headers_helper.h"

namespace Zorvet::Core::Api {

using Activities::Core::ActivityLoadParams;
using Activities::Core::EngineAPI;
using Tarvello::RequestHelper;
using Tarvello::RequestPtr;
using Tarvello::RestClient;
using zv::Log;
using zv::net::Promise;

std::function<void()> AuthService::hideShellPopup;

AuthService::AuthService() {
  balanceListener_ = EngineAPI::OnTokenBalanceUpdated.Add([this](int v) { OnTokenBalanceUpdated(v); });
  paramsListener_ = EngineAPI::OnActivityParamsUpdated.Add(
      [this](std::shared_ptr<ActivityLoadParams> p, bool force) { OnActivityParamsUpdated(p, force); });
  RestClient::DefaultUnauthorizeCallback = [this](const RequestPtr& r) { return RefreshExistingToken(r); };
}

AuthService::~AuthService() {
  *alive_ = false;
  // The listeners and the static callback capture a raw this, so they have to be detached before
  // the object is gone.
  EngineAPI::OnTokenBalanceUpdated.Remove(balanceListener_);
  EngineAPI::OnActivityParamsUpdated.Remove(paramsListener_);
  RestClient::DefaultUnauthorizeCallback = nullptr;
}

void AuthService::SetCurrentChildId(const std::string& id) {
  childId_ = id;
  HeadersHelper::SetChildId(id);
}

bool AuthService::IsCurrentTokenValid() const { return !accessToken().empty() && HeadersHelper::IsAuthHeaderValid(); }

void AuthService::ReapplyChildId() {
  // Emptying the session headers drops the child id too; it belongs with any stored token.
  if (!accessToken().empty() && !childId_.empty()) HeadersHelper::SetChildId(childId_);
}

// Installs the host's session, or an empty one when the params are null, carry no session text, or
// the text wasn't parsed. The headers are set before the events fire, so a listener that sends a
// request already uses the new session. Without an auth record OnUserLoggedOut fires first, then
// authSessionChanged.
void AuthService::SetActivityParams(const std::shared_ptr<ActivityLoadParams>& params) {
  if (!params || params->auth.empty() || !params->authResponse) {
    if (params && !params->auth.empty()) Log::Warning("AuthService: the session text could not be read; no session");
    auth = AuthResponse{};
  } else {
    auth = *params->authResponse;
    if (auth->user) zv::CrashMetadata::Set("userId", auth->user->id);
  }
  ++sessionGeneration_;
  SetCurrentChildId(params && params->currentChild ? params->currentChild->id : std::string());
  HeadersHelper::SetAuthHeader(accessToken());
  if (!auth || !auth->auth) OnUserLoggedOut();
  authSessionChanged();
}

void AuthService::OnActivityParamsUpdated(const std::shared_ptr<ActivityLoadParams>& params, bool) {
  SetActivityParams(params);
}

void AuthService::OnTokenBalanceUpdated(int value) {
  // Without a session or an account record the new balance is dropped.
  if (auth && auth->account) auth->account->tokenBalance = value;
}

void AuthService::StoreAuth(const AuthResponse& response, bool fire) {
  auth = response;
  ++sessionGeneration_;
  HeadersHelper::SetAuthHeader(accessToken());
  ReapplyChildId();
  if (fire) authSessionChanged();
}

// childId_ is kept, so a later StoreAuth can put the child header back.
void AuthService::Logout() {
  Log::Info("AuthService: logged out");
  auth.reset();
  ++sessionGeneration_;
  HeadersHelper::SetAuthHeader("");
  OnUserLoggedOut();
  authSessionChanged();
}

Promise<std::optional<AuthResponse>> AuthService::RefreshToken(const std::string& token, bool fire,
                                                               const RequestPtr& existingRequest) {
  if (flight_) {
    // One refresh at a time: with rotating refresh tokens a second one would fail and log out
    // the session the first one just stored.
    if (existingRequest) flight_->waiting.push_back(existingRequest);
    // Joined callers share one outcome: if any of them asked for the event, it fires for all.
    flight_->fireAuthSessionChanged = flight_->fireAuthSessionChanged || fire;
    return flight_->promise;
  }
  // The first non-empty token wins: the given one, the stored refresh token, then the stored
  // access token. Whichever it is goes out in the refresh_token field.
  std::string t = token;
  const char* which = "given token";
  if (t.empty()) {
    t = refreshToken();
    which = "stored refresh token";
    if (t.empty()) {
      t = accessToken();
      which = "stored access token";
    }
  }
  if (t.empty()) {
    Log::Warning("AuthService: token refresh impossible, no token is stored");
    HeadersHelper::SetAuthHeader("");
    OnUserLoggedOut();
    return Promise<std::optional<AuthResponse>>::Rejected(
        std::make_exception_ptr(std::invalid_argument("Refresh token is null")));
  }
  Log::Info(std::string("AuthService: token refresh starts with the ") + which);

  auto f = std::make_shared<Flight>();
  if (existingRequest) f->waiting.push_back(existingRequest);
  f->fireAuthSessionChanged = fire;
  flight_ = f;
  // Remembers which session the refresh was started for. If this is 4 and SetActivityParams moves
  // the counter to 5 meanwhile, the answer is dropped and session 5 stays.
  const uint64_t generation = sessionGeneration_;

  auto req = std::make_shared<RequestHelper>();
  req->Uri = BaseUrl() + "/oauth/access_token";
  RefreshTokenRequest body;
  body.refresh_token = t;
  req->SetBody(body);
  req->SkipUnauthorizedHook = true;  // a refresh never starts another refresh
  ++refreshRequestsSent_;

  std::weak_ptr<bool> alive = alive_;
  // Runs when the request ends, with an answer or a failure text. It holds the flight by
  // shared_ptr, so the promise can still be settled after the service is destroyed; in that case
  // no member may be touched.
  auto finish = [this, alive, f, generation](std::optional<AuthResponse> answer, const std::string& failure) {
    if (alive.expired()) {
      f->promise.Resolve(std::nullopt);
      return;
    }
    // Cleared before StoreAuth or Logout fire their events, so a listener that asks for a refresh
    // starts a new one instead of joining this finished one.
    if (flight_ == f) flight_.reset();
    const bool current = generation == sessionGeneration_;
    if (answer) {
      if (current) {
        Log::Info("AuthService: token refreshed");
        StoreAuth(*answer, f->fireAuthSessionChanged);
      } else {
        Log::Info("AuthService: a newer session arrived during the refresh; its answer is dropped");
        answer.reset();
      }
    } else if (current) {
      Log::Warning("AuthService: token refresh failed: " + failure);
      // Only a failure for the session still in place ends it; a newer session isn't logged out by
      // an old refresh.
      Logout();
    } else {
      Log::Info("AuthService: token refresh failed, a newer session is kept");
    }
    // Reads the token again, as it may be the refreshed one or that of a newer session. Waiting
    // requests get it before the promise resolves, so their retry carries it; after a logout it is
    // empty and they stay unchanged.
    std::string now = accessToken();
    if (!now.empty())
      for (auto& w : f->waiting)
        if (auto r = w.lock()) HeadersHelper::OverrideAuthHeader(*r, now);
    f->promise.Resolve(std::move(answer));
  };
  RestClient::Post<AuthResponse>(req)
      .Then([finish](const AuthResponse& a) {
        // An answer without an access token counts as a failure, otherwise an unusable session
        // would be stored.
        if (!a.auth || a.auth->access_token.empty()) finish(std::nullopt, "the answer holds no access token");
        else finish(a, "");
      })
      .Catch([finish](const std::string& err) { finish(std::nullopt, err); });
  return f->promise;
}

// Compares the request's header with the stored token. A request sent with "Bearer A" while B is
// stored just gets B; one sent with "Bearer B" needs a real refresh.
Promise<bool> AuthService::RefreshExistingToken(const RequestPtr& existingRequest) {
  std::string now = accessToken();
  if (existingRequest && !now.empty()) {
    auto it = existingRequest->Headers.find("Authorization");
    // Sent before the last refresh landed: the stored token is newer, no second refresh.
    if (it != existingRequest->Headers.end() && it->second != "Bearer " + now) {
      HeadersHelper::OverrideAuthHeader(*existingRequest, now);
      return Promise<bool>::Resolved(true);
    }
  }
  std::weak_ptr<bool> alive = alive_;
  // Judged by the stored token and not by the refresh result, since a dropped answer still leaves
  // a newer session to retry with.
  auto usable = [this, alive] { return !alive.expired() && !accessToken().empty(); };
  return RefreshToken("", false, existingRequest)
      .Then([usable](const std::optional<AuthResponse>&) { return usable(); })
      .Catch([](const std::string&) { return false; });
}

void AuthService::Refresh() {
  if (hideShellPopup) hideShellPopup();
  RefreshToken("", true, nullptr).Catch([](const std::string& e) { Log::Warning("AuthService: " + e); });
}

Promise<bool> AuthService::CheckAuthentication() {
  HeadersHelper::SetAuthHeader(accessToken());
  ReapplyChildId();
  // Without a refresh token the user counts as anonymous, even if an access token is present.
  if (refreshToken().empty()) return Promise<bool>::Resolved(false);
  if (!accessToken().empty()) return Promise<bool>::Resolved(true);
  std::weak_ptr<bool> alive = alive_;
  return RefreshToken(refreshToken(), true, nullptr).Then([this, alive](const std::optional<AuthResponse>&) {
    // A failed refresh resolves with none instead of rejecting, so the state is checked here and
    // the throw turns it into a rejection.
    if (!alive.expired() && IsCurrentTokenValid()) return true;
    throw zv::net::PromiseError("Token or child id is not set");
  });
}

// Only returns the answer; the session changes when a caller passes it to StoreAuth. The hook is
// skipped so that a refused login doesn't refresh the existing session.
Promise<AuthResponse> AuthService::Login(const AuthRequest& request) {
  auto req = std::make_shared<RequestHelper>();
  req->Uri = BaseUrl() + "/login";
  req->SetBody(request);
  req->SkipUnauthorizedHook = true;
  return RestClient::Post<AuthResponse>(req);
}

}  // namespace Zorvet::Core::Api
