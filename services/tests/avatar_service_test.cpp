// The avatar service against the loopback back end, and the local avatar files.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/files.h"
#include "services/avatar_utils.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Runs the avatar service on a scripted back end and compares three views of each operation: the
// promise it returns, the requests the back end recorded and the messages sent to the host. Tests
// that expect network traffic sign in first, start a call and then pump the world with Await,
// RunUntil or Frames before reading results. The service's response cache is read directly to see
// what a list, a create or a logout leaves behind. The last test bypasses the service and works on
// the avatar files below the world's root.
constexpr const char* kG1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kG2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kG3 = "9b2c1e4a-3f5d-4e6b-8a7c-1d2e3f4a5b6c";

// The base world is built first, so its root and Params helper are ready when this constructor
// installs the load params. AvatarDir is the folder where the tests expect both the avatar record
// and the thumbnails.
struct AvatarWorld : ServicesWorld {
  AvatarWorld() {
    Activities::Core::ActivityRuntime::Instance().SetCurrentActivityLoadParams(Params(""));
  }
  std::string AvatarDir() const { return root + "/child/Avatar"; }
};

// Everything but the id is fixed, so two calls with the same id serialize to the same text. Tests
// rely on this when they rebuild a record to compare it with a stored or sent one.
NS_Tools::AvatarData Avatar(const std::string& id) {
  NS_Tools::AvatarData a;
  a.id = id;
  a.hair = "hair_03";
  a.skinTone = "tone_2";
  return a;
}

TEST(AvatarServiceTest, ListDropsAndDeletesRecordsWithoutMetadata) {
  AvatarWorld w;
  w.SignIn();
  std::string meta = zv::WriteRecord(Avatar(kG2));
  // kG1 has empty metadata and must vanish from the list. kG3 carries metadata that names kG2
  // inside, so the id kG3 expected below has to come from the back end's entry and not from the
  // metadata.
  w.backend.SetAvatars({{kG1, "", "child-1"}, {kG2, meta, "child-1"}, {kG3, meta, "child-1"}});
  auto p = w.avatars().GetAvatars();
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  ASSERT_EQ(p.Value().size(), 2u);
  EXPECT_EQ(p.Value()[0].id, kG2);
  EXPECT_EQ(p.Value()[1].id, kG3);
  EXPECT_EQ(AvatarMetadata(p.Value()[0])->hair, "hair_03");
  // The list can resolve before the clean-up delete has reached the server, so the delete is
  // waited for separately. The frames after it let its answer be handled before the counts are
  // read.
  ASSERT_TRUE(w.RunUntil([&] { return w.backend.Count("DELETE", std::string("/avatars/") + kG1) == 1; }));
  w.Frames(3);
  EXPECT_EQ(w.backend.avatars().size(), 2u);
  EXPECT_EQ(w.avatars().avatarResponses.size(), 2u);
  EXPECT_EQ(w.avatars().avatarResponses.count(kG1), 0u);

  // Cached: no request; unknown: the list is fetched once more and gives none.
  size_t before = w.backend.Requests().size();
  auto cached = w.avatars().GetCachedAvatar(kG2);
  ASSERT_TRUE(cached.IsResolved());
  EXPECT_EQ(cached.Value()->id, kG2);
  EXPECT_EQ(w.backend.Requests().size(), before);
  auto unknown = w.avatars().GetCachedAvatar("not-there");
  ASSERT_TRUE(w.Await(unknown));
  ASSERT_TRUE(unknown.IsResolved());
  EXPECT_FALSE(unknown.Value().has_value());
  // One list request comes from the start of the test and one from the unknown id, while the
  // cached lookup added none.
  EXPECT_EQ(w.backend.Count("GET", "/avatars"), 2);

  // Logging out empties the cache.
  w.auth().Logout();
  // No frame runs between the logout and this check, so the cache has to be emptied during the
  // Logout call itself.
  EXPECT_TRUE(w.avatars().avatarResponses.empty());
}

TEST(AvatarServiceTest, AnonymousSessionStoresLocallyAndSendsNothing) {
  AvatarWorld w;
  w.auth().SetActivityParams(w.Params(""));
  auto p = w.avatars().CreateAvatar(kG1, Avatar(kG1));
  // There is no Await here or on the three calls below: without a session the rejection must
  // already be set when the call returns.
  ASSERT_TRUE(p.IsRejected());
  EXPECT_EQ(p.ErrorText(), "User is not logged in");
  EXPECT_TRUE(w.log->Contains("User not authenticated - storing avatar locally"));
  EXPECT_TRUE(w.avatars().GetAvatars().IsRejected());
  EXPECT_TRUE(w.avatars().DeleteAvatar(kG1).IsRejected());
  EXPECT_TRUE(w.avatars().GetCachedAvatar(kG1).IsRejected());
  // A request started by mistake would need some frames to show up, so they are run before
  // checking that nothing was sent.
  w.Frames(3);
  EXPECT_TRUE(w.backend.Requests().empty());
}

TEST(AvatarServiceTest, CreateStoresCachesAndTellsTheHost) {
  AvatarWorld w;
  w.SignIn();
  auto p = w.avatars().CreateAvatar(kG1, Avatar(kG1));
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  auto puts = w.backend.Requests("PUT", "/avatars");
  ASSERT_EQ(puts.size(), 1u);
  auto body = zv::json::Parse(puts[0].body).value;
  EXPECT_EQ(body["id"].AsString(), kG1);
  // The metadata travels as one string holding the serialized record, not as a nested object, and
  // the host message below carries the same text.
  EXPECT_EQ(body["metadata"].AsString(), zv::WriteRecord(Avatar(kG1)));
  EXPECT_EQ(w.avatars().avatarResponses.count(kG1), 1u);
  auto msgs = w.Messages("avatarDidUpload");
  ASSERT_EQ(msgs.size(), 1u);
  auto params = msgs[0]["parameters"];
  EXPECT_EQ(params["avatarID"].AsString(), kG1);
  EXPECT_EQ(params["childID"].AsString(), "child-1");
  EXPECT_EQ(params["metaData"].AsString(), zv::WriteRecord(Avatar(kG1)));
  EXPECT_EQ(params["avatarPath"].AsString(), w.AvatarDir() + "/avatar.json");
}

TEST(AvatarServiceTest, ThumbnailUploadIsAMultipartFileTheServerCanRead) {
  AvatarWorld w;
  w.SignIn();
  // The bytes include a zero, a line break and two dashes, which is how a multipart delimiter
  // begins. Code that handled the content as C text, or ended it at the first dashes, would fail
  // the content comparison.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0x00, '\r', '\n', '-', '-', 0x7F, 0xFF, 0xD9};
  for (std::string boundary : {std::string("b0undaryXYZ"), std::string()}) {
    // Both logs are emptied on each pass so that the checks for exactly one request and one
    // message count this upload alone.
    w.backend.ClearRequests();
    w.sent.clear();
    auto p = w.avatars().UploadChildAvatar(jpeg, kG1, boundary);
    ASSERT_TRUE(w.Await(p));
    ASSERT_TRUE(p.IsResolved() && p.Value()) << p.ErrorText();
    auto up = w.backend.Requests("PUT", "/accounts/children/child-1/avatar");
    ASSERT_EQ(up.size(), 1u);
    std::string type = up[0].Header("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // The prefix checked above is 30 characters long, so the rest of the header is the boundary.
    // When the caller passes none, this is how the test learns which one was used.
    std::string used = type.substr(30);
    if (!boundary.empty()) {
      EXPECT_EQ(used, boundary);
    }
    ASSERT_EQ(up[0].files.size(), 1u);
    EXPECT_EQ(up[0].files[0].name, "file");
    EXPECT_EQ(up[0].files[0].fileName, std::string(kG1) + ".jpg");  // never the local path
    EXPECT_EQ(up[0].files[0].contentType, "image/jpeg");
    EXPECT_EQ(up[0].files[0].content, std::string(jpeg.begin(), jpeg.end()));
    std::string closing = "\r\n--" + used + "--";
    // Guards the unsigned subtraction below, which would wrap around for a body shorter than the
    // closing delimiter. For b0undaryXYZ that delimiter is 17 characters: 2 for the line break, 2
    // dashes, 11 for the boundary and 2 dashes.
    ASSERT_GE(up[0].body.size(), closing.size());
    EXPECT_EQ(up[0].body.substr(up[0].body.size() - closing.size()), closing);
    EXPECT_EQ(w.backend.thumbnails().at("child-1"), std::string(jpeg.begin(), jpeg.end()));
    auto msgs = w.Messages("avatarThumbnailDidUpload");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["parameters"]["avatarID"].AsString(), kG1);
    EXPECT_EQ(msgs[0]["parameters"]["thumbnailPath"].AsString(), w.AvatarDir() + "/" + kG1 + ".jpg");
    EXPECT_TRUE(msgs[0]["parameters"]["metaData"].IsNull());
  }
}

TEST(AvatarServiceTest, UnsafeIdsNeverReachAPathOrAUrl) {
  AvatarWorld w;
  w.SignIn();
  for (const char* id : {"../x", "a/b", "a?b", ".."}) {
    auto d = w.avatars().DeleteAvatar(id);
    ASSERT_TRUE(w.Await(d));
    EXPECT_TRUE(d.IsRejected()) << id;
    auto u = w.avatars().UploadChildAvatar({1, 2, 3}, id);
    ASSERT_TRUE(w.Await(u));
    // A refused upload is read as a false value, whereas a refused delete is a rejected promise,
    // so callers have to check the two differently.
    EXPECT_FALSE(u.Value()) << id;
  }
  EXPECT_TRUE(w.backend.Requests().empty());

  // Other characters are percent-encoded into one segment.
  auto d = w.avatars().DeleteAvatar("a b&c");
  ASSERT_TRUE(w.Await(d));
  ASSERT_EQ(w.backend.Requests().size(), 1u);
  EXPECT_EQ(w.backend.Requests()[0].target, "/avatars/a%20b%26c");

  // A child id that is not one segment stops the upload.
  w.auth().SetActivityParams(w.Params(w.backend.SessionJson(), "../child"));
  auto u = w.avatars().UploadChildAvatar({1}, kG1);
  ASSERT_TRUE(w.Await(u));
  EXPECT_FALSE(u.Value());
  EXPECT_EQ(w.backend.Count("PUT", "/accounts/children/../child/avatar"), 0);
}

TEST(AvatarServiceTest, ConfiguringAgainKeepsOneLogoutSubscription) {
  AvatarWorld w;
  // The count is compared with its own earlier value, so the test holds however many handlers the
  // services register. A handler added by each Configure would raise it by the third round.
  size_t before = w.auth().OnUserLoggedOut.Count();
  for (int i = 0; i < 3; ++i) ServiceLocator::Instance().Configure(EndpointType::Staging);
  EXPECT_EQ(w.auth().OnUserLoggedOut.Count(), before);
}

TEST(AvatarUtilsTest, AvatarRecordAndThumbnailFiles) {
  AvatarWorld w;
  auto save = AvatarUtils::SaveAvatar(Avatar(kG1));
  ASSERT_TRUE(w.Await(save));
  // The save resolves with the text it wrote, which the next line compares with the file's
  // content.
  EXPECT_EQ(save.Value(), zv::WriteRecord(Avatar(kG1)));
  EXPECT_EQ(zv::files::ReadText(w.AvatarDir() + "/avatar.json").value_or(""), save.Value());
  EXPECT_TRUE(w.log->Contains("AVATAR: Saved Avatar To: " + w.AvatarDir() + "/avatar.json"));

  auto load = AvatarUtils::LoadAvatar();
  ASSERT_TRUE(w.Await(load));
  ASSERT_TRUE(load.Value().has_value());
  EXPECT_EQ(*load.Value(), Avatar(kG1));

  std::filesystem::remove(w.AvatarDir() + "/avatar.json");
  // A missing file is an ordinary result: the promise gives an empty optional and the reason goes
  // to the log.
  auto missing = AvatarUtils::LoadAvatar();
  ASSERT_TRUE(w.Await(missing));
  EXPECT_FALSE(missing.Value().has_value());
  EXPECT_TRUE(w.log->Contains("AVATAR: Load Avatar Exception, "));

  auto tex = zv::Texture::Create(8, 4);
  tex->Fill(zv::Color{1, 0, 0, 1});
  auto thumb = AvatarUtils::SaveThumbnail(kG1, *tex);
  ASSERT_TRUE(w.Await(thumb));
  ASSERT_TRUE(thumb.Value().has_value());
  ASSERT_GE(thumb.Value()->size(), 2u);
  // A JPEG stream starts with the bytes FF D8, so this shows that the result is encoded image data
  // and not raw pixels.
  EXPECT_EQ((*thumb.Value())[0], 0xFF);
  EXPECT_EQ((*thumb.Value())[1], 0xD8);
  EXPECT_EQ(zv::files::Size(w.AvatarDir() + "/" + kG1 + ".jpg"), static_cast<int64_t>(thumb.Value()->size()));

  auto bad = AvatarUtils::SaveThumbnail("../../escape", *tex);
  ASSERT_TRUE(w.Await(bad));
  EXPECT_FALSE(bad.Value().has_value());
  // Two steps up from root/child/Avatar is root, so an unchecked id would have written escape.jpg
  // exactly here.
  EXPECT_FALSE(zv::files::Exists(w.root + "/escape.jpg"));

  auto removed = AvatarUtils::RemoveThumbnail(kG1);
  ASSERT_TRUE(w.Await(removed));
  EXPECT_TRUE(removed.Value());
  EXPECT_FALSE(zv::files::Exists(w.AvatarDir() + "/" + kG1 + ".jpg"));
  auto again = AvatarUtils::RemoveThumbnail(kG1);
  ASSERT_TRUE(w.Await(again));
  // Removing a thumbnail that is already gone gives false and a log line, not a rejection.
  EXPECT_FALSE(again.Value());
  EXPECT_TRUE(w.log->Contains("AVATAR: Remove Thumbnail FAILED, "));
}

}  // namespace
}  // namespace zvtest
