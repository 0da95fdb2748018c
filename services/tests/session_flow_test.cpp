// A whole session against the loopback back end, as the host drives it: no token or password may
// reach the log on any path.
#include <gtest/gtest.h>

#include "engine/serial/json_writer.h"
#include "services/avatar_utils.h"
#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Plays one session from start to end in a single world: the host delivers the session, a stale
// token is refreshed, avatar, item and login calls run, and a refused refresh ends it. Each stage
// relies on the tokens left by the one before, so their order matters. The captured log is
// searched only at the end, so it covers every stage. The auth value is written as a string, so
// the session JSON travels as escaped text inside the notification.
std::string UpdateParamsNotification(const std::string& authJson, const std::string& childPath) {
  zv::json::Writer w;
  w.BeginObject();
  w.Key("action"), w.String("UpdateActivityParams");
  w.Key("activityParams");
  w.BeginObject();
  w.Key("sceneName"), w.String("Template");
  w.Key("auth"), w.String(authJson);
  w.Key("localChildPath"), w.String(childPath);
  w.Key("currentChild");
  w.BeginObject();
  w.Key("id"), w.String("child-1");
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return w.Take();
}

TEST(SessionFlowTest, NoTokenOrPasswordInAnyLogLine) {
  ServicesWorld w;
  w.backend.SetRotateRefreshTokens(true);
  w.backend.SetSession("access-SECRET-1", "refresh-SECRET-1", "child-1", 60);
  BackendItem crown;
  crown.id = "crown", crown.key = "hat_crown", crown.category = "hat", crown.cost = 20;
  w.backend.SetItems({crown});
  const std::string guid = "0f8fad5b-d9cb-469f-a165-70867728950e";

  EngineAPI::ReceiveNotification(UpdateParamsNotification(w.backend.SessionJson(), w.root + "/child"));
  // No frame runs in between, so the notification must take effect before ReceiveNotification
  // returns.
  ASSERT_EQ(w.auth().accessToken(), "access-SECRET-1");

  // The server has moved on: the next call gets a 401 and refreshes.
  w.backend.SetSession("access-SECRET-2", "refresh-SECRET-1", "child-1", 60);
  // The back end kept refresh-SECRET-1, which the client still holds, so the refresh can succeed
  // and the list resolves.
  auto list = w.avatars().GetAvatars();
  ASSERT_TRUE(w.Await(list));
  ASSERT_TRUE(list.IsResolved()) << list.ErrorText();

  NS_Tools::AvatarData avatar;
  avatar.id = guid;
  auto created = w.avatars().CreateAvatar(guid, avatar);
  auto uploaded = w.avatars().UploadChildAvatar({0xFF, 0xD8, 0xFF, 0xD9}, guid);
  auto items = w.items().GetItems("hat");
  auto bought = w.items().PurchaseItem("crown");
  auto login = w.auth().Login(AuthRequest{"parent@example.invalid", "secret-password"});
  auto badLogin = w.auth().Login(AuthRequest{"parent@example.invalid", "wrong-SECRET-password"});
  // The six calls overlap, so the wait ends only when the last of them has settled.
  ASSERT_TRUE(w.RunUntil([&] {
    return !created.IsPending() && !uploaded.IsPending() && !items.IsPending() && !bought.IsPending() &&
           !login.IsPending() && !badLogin.IsPending();
  }));
  EXPECT_TRUE(created.IsResolved()) << created.ErrorText();
  EXPECT_TRUE(uploaded.IsResolved() && uploaded.Value());
  EXPECT_TRUE(bought.IsResolved()) << bought.ErrorText();
  EXPECT_TRUE(login.IsResolved()) << login.ErrorText();
  EXPECT_TRUE(badLogin.IsRejected());
  EXPECT_EQ(w.Messages("tokenBalanceDidUpdate").size(), 1u);

  // Then the session dies on the server: the refresh is refused and the user is logged out.
  w.backend.SetSession("access-SECRET-9", "refresh-SECRET-9", "child-1", 0);
  // Both tokens were replaced on the back end, so the client's refresh token no longer matches
  // either.
  auto after = w.items().GetItems("");
  ASSERT_TRUE(w.Await(after));
  EXPECT_TRUE(after.IsRejected());
  EXPECT_FALSE(w.auth().auth.has_value());

  std::string all = w.log->Joined();
  // Proves the log was really captured; an empty one would pass the search below.
  EXPECT_NE(all.find("token refresh starts"), std::string::npos);
  // The search is case-sensitive, so "SECRET" does not cover "secret-password", and access-2 and
  // refresh-2 do not contain it either.
  for (const char* secret : {"SECRET", "secret-password", "access-2", "refresh-2"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
}

}  // namespace
}  // namespace zvtest
