#pragma once
// The signed-in session handed in by the host: installs it, keeps the request headers in step,
// checks it before each service call, refreshes the bearer token (one refresh at a time, shared
// by every request waiting on it), and drops it when a refresh fails.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/net/promise.h"
#include "runtime/activity_load_params.h"
#include "runtime/session_records.h"
#include "services/rest_client.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

struct AuthRequest {
  std::string username;
  std::string password;
  ZV_FIELDS(username, password)
};

struct RefreshTokenRequest {
  std::string grant_type = "refresh_token";
  std::string refresh_token;
  ZV_FIELDS(grant_type, refresh_token)
};

class AuthService {
 public:
  AuthService();
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  std::optional<ApiEndpoint> apiEndpoint;
  zv::Event<> authSessionChanged;
  zv::Event<> OnUserLoggedOut;
  std::optional<AuthResponse> auth;  // none after a logout

  const std::string& CurrentChildId() const { return childId_; }
  void SetCurrentChildId(const std::string& id);

  const Account* account() const { return auth && auth->account ? &*auth->account : nullptr; }
  const Auth* authRecord() const { return auth && auth->auth ? &*auth->auth : nullptr; }
  int64_t TokenBalance() const { return account() ? account()->tokenBalance : 0; }
  std::string accessToken() const { return authRecord() ? authRecord()->access_token : std::string(); }
  std::string refreshToken() const { return authRecord() ? authRecord()->refresh_token : std::string(); }
  bool IsCurrentTokenValid() const;
  bool IsUserAnonymous() const { return refreshToken().empty(); }

  void SetActivityParams(const std::shared_ptr<Activities::Core::ActivityLoadParams>& params);
  void OnActivityParamsUpdated(const std::shared_ptr<Activities::Core::ActivityLoadParams>& params, bool forceRefresh);
  void OnTokenBalanceUpdated(int value);
  void StoreAuth(const AuthResponse& response, bool fireAuthSessionChanged);
  void Logout();

  // Resolves with the new session, or with none after a failed refresh (which logs out). Rejects
  // only with "Refresh token is null". While a refresh runs, further calls join it.
  zv::net::Promise<std::optional<AuthResponse>> RefreshToken(const std::string& token, bool fireAuthSessionChanged,
                                                             const Tarvello::RequestPtr& existingRequest);
  // The unauthorised hook: true once the request carries a token worth retrying with.
  zv::net::Promise<bool> RefreshExistingToken(const Tarvello::RequestPtr& existingRequest);
  // For a scene button: hides the shell popup, then refreshes.
  void Refresh();
  // A new promise each time: true with a usable token, false without a session (anonymous).
  zv::net::Promise<bool> CheckAuthentication();
  zv::net::Promise<AuthResponse> Login(const AuthRequest& request);

  // Hides the shell's popup (installed by the shell when it exists).
  static std::function<void()> hideShellPopup;

  // How many refresh requests went out (the single-flight rule is observable through it).
  int refreshRequestsSent() const { return refreshRequestsSent_; }

 private:
  std::string BaseUrl() const { return apiEndpoint ? apiEndpoint->endpointAddress : std::string(); }
  void ReapplyChildId();

  std::string childId_;
  uint64_t sessionGeneration_ = 0;  // moves on whenever a session is stored or dropped
  struct Flight {
    zv::net::Promise<std::optional<AuthResponse>> promise;
    std::vector<std::weak_ptr<Tarvello::RequestHelper>> waiting;
    bool fireAuthSessionChanged = false;
  };
  std::shared_ptr<Flight> flight_;
  int refreshRequestsSent_ = 0;
  zv::ListenerId balanceListener_ = 0;
  zv::ListenerId paramsListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Zorvet::Core::Api
