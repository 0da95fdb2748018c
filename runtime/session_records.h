#pragma once
// Session and avatar records that the host hands in as JSON text with the load parameters.
// The services read and refresh the session; the bridge derives these from the text.
#include <optional>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"

namespace NS_Tools {

// The child's avatar: an id and ten part ids, all text.
struct AvatarData {
  std::string id, outfit, head, hat, hair, eye, nose, scene, skinTone, hairColor, eyewear;
  ZV_FIELDS(id, outfit, head, hat, hair, eye, nose, scene, skinTone, hairColor, eyewear)
  bool operator==(const AvatarData&) const = default;
};

}  // namespace NS_Tools

namespace Zorvet::Core::Api {

struct AvatarResponse {
  std::string id, metadata, childId, bundleUploadUrl, thumbnailUploadUrl, bundleDownloadUrl,
      thumbnailDownloadUrl;
  ZV_FIELDS(id, metadata, childId, bundleUploadUrl, thumbnailUploadUrl, bundleDownloadUrl, thumbnailDownloadUrl)
};

struct Child {
  std::string id, name, avatarUrl, relationship;
  std::optional<AvatarResponse> avatar;
  ZV_FIELDS(id, name, avatarUrl, relationship, avatar)
};

struct Auth {
  std::string username;
  std::vector<std::string> roles;
  std::string access_token, refresh_token, token_type;
  int64_t expires_in = 0;
  ZV_FIELDS(username, roles, access_token, refresh_token, token_type, expires_in)
};

struct User {
  std::string id, name, email, avatarUrl;
  bool verified = false, active = false;
  ZV_FIELDS(id, name, email, avatarUrl, verified, active)
};

struct Account {
  std::string id, role;
  std::vector<Child> children;
  int64_t tokenBalance = 0;
  std::string status;
  ZV_FIELDS(id, role, children, tokenBalance, status)
};

struct AuthResponse {
  std::optional<Auth> auth;
  std::optional<User> user;
  std::optional<Account> account;
  ZV_FIELDS(auth, user, account)
};

}  // namespace Zorvet::Core::Api
