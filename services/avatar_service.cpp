/*
 * Manages a child's avatars on the server and mirrors the records in avatarResponses. Calls turn
 * away when there is no session service, and the record calls also when the user is anonymous;
 * then CheckAuthentication runs before the request is built. Answers update the cache, and
 * successful uploads are reported to the host through the native API. A logout clears the cache
 * through the subscription made in Configure, which has to run before any other call can succeed.
 */
#include "services/avatar_service.h"

#include <random>

#include "engine/core/log.h"
#include "runtime/native_api.h"
#include "services/auth_service.h"
#include "services/avatar_utils.h"
#include "services/headers_helper.h"
#include "services/rest_client_wrapper.h"
#include "services/safe_ids.h"

namespace Zorvet::Core::Api {

using Activities::Core::NativeAPI::AvatarDidUpload;
using Activities::Core::NativeAPI::AvatarThumbnailDidUpload;
using Tarvello::RequestHelper;
using Tarvello::ResponseHelper;
using Tarvello::RestClient;
using zv::Log;
using zv::net::Promise;

namespace {
constexpr const char* kNotLoggedIn = "User is not logged in";

// Draws 40 random characters until the text doesn't occur in the data, since a boundary found
// inside the file would end its section early.
std::string FreshBoundary(const std::vector<uint8_t>& data) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device rd;
  std::mt19937_64 gen(rd());
  // Both ends are inclusive: 0 to 61 covers the 62 characters of kChars.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  for (;;) {
    std::string b(40, '0');
    for (auto& c : b) c = kChars[pick(gen)];
    if (bytes.find(b) == std::string_view::npos) return b;
  }
}
}  // namespace

std::optional<NS_Tools::AvatarData> AvatarMetadata(const AvatarResponse& r) {
  if (r.metadata.empty()) return std::nullopt;
  NS_Tools::AvatarData d;
  // Metadata that can't be parsed gives none, the same as empty metadata.
  if (!zv::ReadRecord(std::string_view(r.metadata), d)) return std::nullopt;
  return d;
}

AvatarService::~AvatarService() {
  *alive_ = false;
  // auth_ is a plain pointer, so the AuthService has to outlive this object.
  if (auth_) auth_->OnUserLoggedOut.Remove(logoutListener_);
}

void AvatarService::Configure(const ApiEndpoint& endpoint, AuthService& auth) {
  apiEndpoint = endpoint;
  // The listener id belongs to the previous service, so it is removed there before auth_ is
  // replaced.
  if (auth_) auth_->OnUserLoggedOut.Remove(logoutListener_);
  auth_ = &auth;
  logoutListener_ = auth.OnUserLoggedOut.Add([this] { OnUserLoggedOut(); });
}

void AvatarService::SafeAddResponse(const AvatarResponse& r) {
  // Records without metadata stay out of the cache; a known id is overwritten with the newer
  // record.
  if (!r.metadata.empty()) avatarResponses.insert_or_assign(r.id, r);
}

// Listing also tidies up: records with empty metadata are left out of the result and deleted on
// the server.
Promise<std::vector<AvatarResponse>> AvatarService::GetAvatars() {
  using List = std::vector<AvatarResponse>;
  if (!auth_ || auth_->IsUserAnonymous()) return Promise<List>::Rejected(kNotLoggedIn);
  std::weak_ptr<bool> alive = alive_;
  return auth_->CheckAuthentication()
      .Then([this](bool) {
        return RestClientWrapper::GetArray<AvatarResponse>(BaseUrl() + "/avatars");
      })
      .Then([this, alive](const List& list) {
        List kept;
        for (const AvatarResponse& r : list) {
          if (r.metadata.empty()) {
            // The deletion isn't waited for and its failure is swallowed, so it can't hold up or
            // break the listing.
            if (!alive.expired())
              DeleteAvatar(r.id).Catch([](const std::string&) {});
            continue;
          }
          kept.push_back(r);
          if (!alive.expired()) SafeAddResponse(r);
        }
        return kept;
      })
      .Catch([](const std::string& e) { Log::Error("Avatar exception: " + e); });
}

Promise<std::optional<AvatarResponse>> AvatarService::GetCachedAvatar(const std::string& avatarId) {
  using Result = std::optional<AvatarResponse>;
  if (!auth_ || auth_->IsUserAnonymous()) return Promise<Result>::Rejected(kNotLoggedIn);
  if (auto it = avatarResponses.find(avatarId); it != avatarResponses.end()) return Promise<Result>::Resolved(it->second);
  std::weak_ptr<bool> alive = alive_;
  // The list itself is ignored; GetAvatars has filled the cache by then, and the id is looked up
  // there again.
  return GetAvatars()
      .Then([this, alive, avatarId](const std::vector<AvatarResponse>&) -> Result {
        if (alive.expired()) return std::nullopt;
        auto it = avatarResponses.find(avatarId);
        return it == avatarResponses.end() ? Result() : Result(it->second);
      })
      .Catch([](const std::string&) { return Result(); });
}

Promise<AvatarResponse> AvatarService::CreateAvatar(const std::string& avatarId, const NS_Tools::AvatarData& metaData) {
  if (!auth_ || auth_->IsUserAnonymous()) {
    Log::Info("User not authenticated - storing avatar locally");
    return Promise<AvatarResponse>::Rejected(kNotLoggedIn);
  }
  std::weak_ptr<bool> alive = alive_;
  // Serialized now, because metaData is a reference that may be gone when the later steps run.
  std::string metadata = zv::WriteRecord(metaData);
  // Shared between the steps: filled when the request is built and read once the answer is in, so
  // the host hears of the child the save was made for even if the current child has changed since.
  auto childId = std::make_shared<std::string>();
  return auth_->CheckAuthentication()
      .Then([this, avatarId](bool) {
        // Fills the cache from the server when needed; whatever it yields, the save goes on.
        return GetCachedAvatar(avatarId)
            .Then([](const std::optional<AvatarResponse>&) { return true; })
            .Catch([](const std::string&) { return false; });
      })
      .Then([this, avatarId, metadata, childId](bool) {
        *childId = auth_->CurrentChildId();
        auto req = std::make_shared<RequestHelper>();
        req->Uri = BaseUrl() + "/avatars";
        req->SetBody(CreateAvatarRequest{avatarId, metadata});
        HeadersHelper::AddAllHeaders(*req);
        return RestClient::Put<AvatarResponse>(req);
      })
      .Then([this, alive, avatarId, childId](const AvatarResponse& answer) {
        if (!alive.expired()) SafeAddResponse(answer);
        // Passes on the metadata the server returned, not the text that was sent.
        AvatarDidUpload(avatarId, *childId, answer.metadata, AvatarUtils::GetAvatarPath());
        return answer;
      })
      .Catch([](const std::string& e) { Log::Error("Avatar exception: " + e); });
}

Promise<ResponseHelper> AvatarService::DeleteAvatar(const std::string& avatarId) {
  if (!auth_ || auth_->IsUserAnonymous()) return Promise<ResponseHelper>::Rejected(kNotLoggedIn);
  // The id becomes part of the URL path, so an unusable one is rejected before any request.
  if (!IsSafeUrlSegment(avatarId)) return Promise<ResponseHelper>::Rejected("invalid avatar id");
  std::weak_ptr<bool> alive = alive_;
  return auth_->CheckAuthentication()
      .Then([this, avatarId](bool) {
        Log::Info("Deleting Avatar: " + avatarId);
        auto req = std::make_shared<RequestHelper>();
        req->Uri = BaseUrl() + "/avatars/" + PercentEncode(avatarId);
        HeadersHelper::AddAllHeaders(*req);
        return RestClient::Delete(req);
      })
      .Then([this, alive, avatarId](const ResponseHelper& r) {
        // Runs once the server has answered the deletion, so a failed one leaves the cached record
        // in place.
        if (!alive.expired()) avatarResponses.erase(avatarId);
        return r;
      })
      .Catch([](const std::string& e) { Log::Error("Avatar exception: " + e); });
}

// With boundary "b" the result is "--b", the two header lines, an empty line, the raw bytes, and
// "--b--" on a line of its own. The line break before the closing delimiter belongs to the
// delimiter, not to the file.
std::string AvatarService::MultipartBody(const std::string& boundary, const std::string& fieldName,
                                         const std::string& fileName, const std::string& contentType,
                                         const std::vector<uint8_t>& bytes) {
  std::string body = "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: " + contentType + "\r\n\r\n";
  body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  body += "\r\n--" + boundary + "--";
  return body;
}

// Failures, including a missing session service, come back as false instead of a rejection.
Promise<bool> AvatarService::UploadChildAvatar(const std::vector<uint8_t>& byteData, const std::string& id,
                                               const std::string& boundaryIn) {
  if (!auth_) return Promise<bool>::Resolved(false);
  // The id is put into the quoted file name of the section header, so only the plain GUID form is
  // let through.
  if (!IsCanonicalGuid(id)) {
    Log::Error("Avatar exception: thumbnail upload refused, the avatar id is not a GUID");
    return Promise<bool>::Resolved(false);
  }
  // A boundary given by the caller is used as it is, without a check against the bytes.
  std::string boundary = boundaryIn.empty() ? FreshBoundary(byteData) : boundaryIn;
  // One shared copy outlives the caller's buffer and isn't duplicated when the lambda is copied.
  auto bytes = std::make_shared<std::vector<uint8_t>>(byteData);
  auto childId = std::make_shared<std::string>();
  return auth_->CheckAuthentication()
      .Then([this, id, boundary, bytes, childId](bool) {
        *childId = auth_->CurrentChildId();
        // The throw skips the upload and the host notification and ends in the Catch below, which
        // gives false.
        if (!IsSafeUrlSegment(*childId)) throw zv::net::PromiseError("no usable child id for the thumbnail upload");
        auto req = std::make_shared<RequestHelper>();
        req->Uri = BaseUrl() + "/accounts/children/" + PercentEncode(*childId) + "/avatar";
        // The server gets the file's name only, never the local path.
        req->BodyRaw = MultipartBody(boundary, "file", id + ".jpg", "image/jpeg", *bytes);
        // The header names the boundary without the leading dashes that the body puts before it.
        req->ContentType = "multipart/form-data; boundary=" + boundary;
        return RestClientWrapper::Put(req);
      })
      .Then([id, childId](const ResponseHelper&) {
        AvatarThumbnailDidUpload(id, *childId, AvatarUtils::GetAvatarThumbnailPath(id));
        return true;
      })
      .Catch([](const std::string& e) {
        Log::Error("Avatar exception: " + e);
        return false;
      });
}

}  // namespace Zorvet::Core::Api
