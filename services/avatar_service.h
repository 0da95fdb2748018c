#pragma once
// The child's avatars on the back end: list, create or update, delete, the thumbnail upload, and
// a cache of the records seen.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/net/promise.h"
#include "runtime/session_records.h"
#include "services/rest_client.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

class AuthService;

struct CreateAvatarRequest {
  std::string id;
  std::string metadata;  // the avatar record as JSON text
  ZV_FIELDS(id, metadata)
};

struct UpdateAvatarRequest {
  std::string metadata;
  ZV_FIELDS(metadata)
};

// The avatar record inside a server record's metadata, parsed on first use.
std::optional<NS_Tools::AvatarData> AvatarMetadata(const AvatarResponse& r);

class AvatarService {
 public:
  std::optional<ApiEndpoint> apiEndpoint;
  std::map<std::string, AvatarResponse> avatarResponses;

  ~AvatarService();
  // Keeps the endpoint and follows this session's logouts (one subscription, however often).
  void Configure(const ApiEndpoint& endpoint, AuthService& auth);

  zv::net::Promise<std::vector<AvatarResponse>> GetAvatars();
  // The cached record, else the list is fetched; none when absent or when the list fails.
  zv::net::Promise<std::optional<AvatarResponse>> GetCachedAvatar(const std::string& avatarId);
  zv::net::Promise<AvatarResponse> CreateAvatar(const std::string& avatarId, const NS_Tools::AvatarData& metaData);
  zv::net::Promise<Tarvello::ResponseHelper> DeleteAvatar(const std::string& avatarId);
  // Sends the thumbnail as a multipart file "<id>.jpg"; true once the server took it (the host is
  // told). The boundary can be fixed for tests; empty picks a fresh one.
  zv::net::Promise<bool> UploadChildAvatar(const std::vector<uint8_t>& byteData, const std::string& id,
                                           const std::string& boundary = "");
  void OnUserLoggedOut() { avatarResponses.clear(); }

  // The multipart body of one file section and its closing delimiter.
  static std::string MultipartBody(const std::string& boundary, const std::string& fieldName,
                                   const std::string& fileName, const std::string& contentType,
                                   const std::vector<uint8_t>& bytes);

 private:
  void SafeAddResponse(const AvatarResponse& r);
  std::string BaseUrl() const { return apiEndpoint ? apiEndpoint->endpointAddress : std::string(); }
  AuthService* auth_ = nullptr;
  zv::ListenerId logoutListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Zorvet::Core::Api
