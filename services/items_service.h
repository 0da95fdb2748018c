#pragma once
// Avatar items of the server catalogue, some priced in tokens: fetched per category and cached,
// a random free one for a random avatar, and the purchase that tells the host the new balance.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/net/promise.h"
#include "engine/serial/reflect.h"
#include "services/rest_client.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

class AuthService;

enum class ItemStatus : int { INACTIVE = 0, PREVIEW = 1, PUBLISHED = 2 };

struct PurchasableItem {
  std::string id;
  std::string key;  // the avatar part id
  std::string name;
  int cost = 0;
  std::string category;
  ItemStatus status = ItemStatus::INACTIVE;
  bool purchased = false;
  bool supported = false;
  std::string badge;
  ZV_FIELDS(id, key, name, cost, category, status, purchased, supported, badge)

  bool IsVisible() const {
    return status == ItemStatus::PREVIEW || (status == ItemStatus::PUBLISHED && supported);
  }
  bool IsFreeAndVisible() const { return IsVisible() && cost == 0; }
  bool HasCost() const { return cost != 0 && !purchased; }
};

struct PurchaseItemResponse {
  int tokenBalance = 0;
  PurchasableItem item;
  ZV_FIELDS(tokenBalance, item)
};

struct ItemRequest {
  std::string id;
  ZV_FIELDS(id)
};

class ItemsService {
 public:
  std::optional<ApiEndpoint> apiEndpoint;
  std::map<std::string, std::vector<PurchasableItem>> itemCategoryMap;  // as last answered
  std::map<std::string, PurchasableItem> itemResponseKeyedMap;          // by key, over all answers

  ~ItemsService();
  void Configure(const ApiEndpoint& endpoint, AuthService& auth);

  // The visible items of a category ("" for all); every item of the answer is cached.
  zv::net::Promise<std::vector<PurchasableItem>> GetItems(const std::string& itemType, const std::string& itemId = "");
  zv::net::Promise<PurchaseItemResponse> PurchaseItem(const std::string& itemId);
  bool TryGetCachedItem(const std::string& itemKey, PurchasableItem& item) const;
  std::optional<PurchasableItem> GetRandomFreeItemOfType(const std::string& itemType) const;
  void OnUserLoggedOut();

 private:
  std::string BaseUrl() const { return apiEndpoint ? apiEndpoint->endpointAddress : std::string(); }
  AuthService* auth_ = nullptr;
  zv::ListenerId logoutListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Zorvet::Core::Api
