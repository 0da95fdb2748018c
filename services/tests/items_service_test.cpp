// The item catalogue, its caches and the token economy.
#include <gtest/gtest.h>

#include "services/tests/services_world.h"

namespace zvtest {
namespace {

// Fills the back end with catalogue items and follows them through the item service: a fetch
// returns the visible ones but caches all it received, by key and by category, and logging out
// clears both caches. A purchase goes by item id, while cache lookups go by key, which the helper
// below forms as "part_" plus the id. Purchases also change the signed-in user's token balance and
// send a message to the host. Ids and categories that could alter the URL are refused before a
// request is made.
BackendItem Item(std::string id, std::string category, int cost, int status, bool supported) {
  BackendItem i;
  i.id = id;
  i.key = "part_" + id;
  i.name = "Item " + id;
  i.cost = cost;
  i.category = std::move(category);
  i.status = status;
  i.supported = supported;
  return i;
}

TEST(PurchasableItemTest, DerivedFlags) {
  struct Case {
    ItemStatus status;
    bool supported, purchased;
    int cost;
    // Preview items are visible even when unsupported, published ones only when supported, and
    // inactive ones not at all. A purchased item that cost 30 has no cost left to pay, yet it does
    // not count as free.
    bool visible, freeVisible, hasCost;
  } cases[] = {
      {ItemStatus::INACTIVE, true, false, 0, false, false, false},
      {ItemStatus::PREVIEW, false, false, 0, true, true, false},
      {ItemStatus::PUBLISHED, false, false, 0, false, false, false},
      {ItemStatus::PUBLISHED, true, false, 0, true, true, false},
      {ItemStatus::PUBLISHED, true, false, 30, true, false, true},
      {ItemStatus::PUBLISHED, true, true, 30, true, false, false},
  };
  for (auto& c : cases) {
    PurchasableItem i;
    i.status = c.status, i.supported = c.supported, i.purchased = c.purchased, i.cost = c.cost;
    EXPECT_EQ(i.IsVisible(), c.visible);
    EXPECT_EQ(i.IsFreeAndVisible(), c.freeVisible);
    EXPECT_EQ(i.HasCost(), c.hasCost);
  }
}

TEST(ItemsServiceTest, CatalogueKeepsVisibleItemsAndCachesAll) {
  ServicesWorld w;
  w.SignIn();
  // Of the three hair items, 1 is inactive, 2 is a preview and 3 is published but unsupported, so
  // only 2 is visible. Item 4 is visible too but sits in another category.
  w.backend.SetItems({Item("1", "hair", 0, 0, true), Item("2", "hair", 0, 1, false), Item("3", "hair", 0, 2, false),
                      Item("4", "hat", 0, 2, true)});
  EXPECT_FALSE(w.items().GetRandomFreeItemOfType("hair").has_value());  // nothing fetched yet

  auto p = w.items().GetItems("hair", "3");
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  ASSERT_EQ(p.Value().size(), 1u);
  EXPECT_EQ(p.Value()[0].id, "2");
  // The category map keeps the hidden items as well, so code that reads it directly has to filter
  // for visibility itself.
  EXPECT_EQ(w.items().itemCategoryMap["hair"].size(), 3u);
  PurchasableItem cached;
  for (const char* key : {"part_1", "part_2", "part_3"}) EXPECT_TRUE(w.items().TryGetCachedItem(key, cached)) << key;
  EXPECT_FALSE(w.items().TryGetCachedItem("part_4", cached));

  // The request: a GET with a JSON body and the items version.
  auto seen = w.backend.Requests("GET", "/items/?category=hair");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"id":"3"})");
  EXPECT_EQ(seen[0].Header("X-System-Version"), "3");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer access-1");

  // The random free item comes only from free, visible items of that category.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.items().GetRandomFreeItemOfType("hair")->id, "2");
  // Item 4 would qualify, but no fetch has brought in its category, and this lookup does not start
  // one.
  EXPECT_FALSE(w.items().GetRandomFreeItemOfType("hat").has_value());

  auto all = w.items().GetItems("");
  ASSERT_TRUE(w.Await(all));
  // Items 2 and 4 are the visible ones of the whole catalogue, which is requested from /items
  // without a query.
  EXPECT_EQ(all.Value().size(), 2u);
  EXPECT_EQ(w.backend.Count("GET", "/items"), 1);
  EXPECT_TRUE(w.items().TryGetCachedItem("part_4", cached));

  w.auth().Logout();
  EXPECT_FALSE(w.items().TryGetCachedItem("part_2", cached));
  EXPECT_TRUE(w.items().itemCategoryMap.empty());
}

TEST(ItemsServiceTest, PurchaseUpdatesTheBalanceAndTellsTheHost) {
  ServicesWorld w;
  // The starting balance belongs to the session, so it is set before signing in. The crown costs
  // 30, which takes 70 down to 40.
  w.backend.SetSession("access-1", "refresh-1", "child-1", 70);
  w.SignIn();
  w.backend.SetItems({Item("crown", "hat", 30, 2, true), Item("cape", "outfit", 500, 2, true)});
  auto p = w.items().PurchaseItem("crown");
  ASSERT_TRUE(w.Await(p));
  ASSERT_TRUE(p.IsResolved()) << p.ErrorText();
  EXPECT_EQ(p.Value().tokenBalance, 40);
  EXPECT_TRUE(p.Value().item.purchased);
  EXPECT_EQ(w.auth().TokenBalance(), 40);
  auto msgs = w.Messages("tokenBalanceDidUpdate");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["parameters"]["value"].AsInt(), 40);
  EXPECT_EQ(w.backend.Requests("PUT", "/items/crown/purchase").size(), 1u);

  // A refused purchase changes nothing and tells nobody.
  auto refused = w.items().PurchaseItem("cape");
  ASSERT_TRUE(w.Await(refused));
  ASSERT_TRUE(refused.IsRejected());
  EXPECT_EQ(ErrorOf(refused)->StatusCode, 402);
  EXPECT_EQ(w.auth().TokenBalance(), 40);
  EXPECT_EQ(w.Messages("tokenBalanceDidUpdate").size(), 1u);
}

TEST(ItemsServiceTest, UnsafeIdsAndCategoriesAreRefused) {
  ServicesWorld w;
  w.SignIn();
  for (const char* bad : {"../x", "a/b", "x?y", "#", ".."}) {
    auto p = w.items().PurchaseItem(bad);
    // The rejection is read without waiting, so the check has to happen inside the call.
    EXPECT_TRUE(p.IsRejected()) << bad;
    auto g = w.items().GetItems(bad);
    EXPECT_TRUE(g.IsRejected()) << bad;
  }
  w.Frames(3);
  EXPECT_TRUE(w.backend.Requests().empty());
  // A category with other characters is encoded into the query.
  auto p = w.items().GetItems("hair color");
  ASSERT_TRUE(w.Await(p));
  // One request, or more when a loaded loopback made the client retry: each one encoded.
  ASSERT_GE(w.backend.Requests().size(), 1u);
  for (auto& r : w.backend.Requests()) EXPECT_EQ(r.target, "/items/?category=hair%20color");
}

}  // namespace
}  // namespace zvtest
