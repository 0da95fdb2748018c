#pragma once
// The avatar's local files: the current record "avatar.json" and one JPEG thumbnail per avatar in
// the child's "Avatar" folder. Reads, writes and encoding run on workers; the promises settle on
// the main thread and never reject: failures are logged with "AVATAR: " and give "" or none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/net/promise.h"
#include "engine/render/texture.h"
#include "runtime/session_records.h"

namespace Zorvet::Core::Api {

class AvatarUtils {
 public:
  static constexpr const char* AvatarPath = "Avatar";

  // The host's child folder (else its local folder); "" when the host named none.
  static std::string GetSaveDirectoryForChild();
  static std::string GetAvatarCollectionSaveDirectory();
  // "" (logged) when the id is not a canonical GUID: ids from the host or the server never
  // choose a file name of their own.
  static std::string GetAvatarThumbnailPath(const std::string& avatarId);
  // The module's output folder inside a story player, else the child's "Avatar" folder.
  static std::string GetAvatarSaveDirectory();
  static std::string GetAvatarPath();

  // The JSON written, or "" when the path is empty or the write failed.
  static zv::net::Promise<std::string> SaveAvatar(const NS_Tools::AvatarData& avatarData);
  static zv::net::Promise<std::optional<NS_Tools::AvatarData>> LoadAvatar();
  // The JPEG bytes written, or none.
  static zv::net::Promise<std::optional<std::vector<uint8_t>>> SaveThumbnail(const std::string& avatarId,
                                                                             const zv::Texture& thumbnail);
  static zv::net::Promise<bool> RemoveThumbnail(const std::string& avatarId);
};

}  // namespace Zorvet::Core::Api
