/*
 * Fetches and buys catalogue items behind an authentication check, and remembers the answers by
 * category and by key. GetItems fills both maps; the cached lookup and the random pick read the
 * keyed map without any request, so they find nothing until a fetch has settled. Logging out
 * empties both maps.
 */
#include "services/items_service.h"

#include "engine/core/log.h"
#include "engine/core/random.h"
#include "runtime/engine_api.h"
#include "runtime/native_api.h"
#include "services/auth_service.h"
#include "services/rest_client_wrapper.h"
#include "services/safe_ids.h"

namespace Zorvet::Core::Api {

using Tarvello::RequestHelper;
using Tarvello::RestClient;
using zv::Log;
using zv::net::Promise;

ItemsService::~ItemsService() {
  *alive_ = false;
  // The listener captures this object, so a logout after destruction would call into freed memory.
  // The auth service must still exist here.
  if (auth_) auth_->OnUserLoggedOut.Remove(logoutListener_);
}

void ItemsService::Configure(const ApiEndpoint& endpoint, AuthService& auth) {
  apiEndpoint = endpoint;
  // The old listener is removed from the old service before auth_ changes, since its id belongs to
  // that service. Configuring twice therefore leaves one listener.
  if (auth_) auth_->OnUserLoggedOut.Remove(logoutListener_);
  auth_ = &auth;
  logoutListener_ = auth.OnUserLoggedOut.Add([this] { OnUserLoggedOut(); });
}

void ItemsService::OnUserLoggedOut() {
  // Entries carry the user's purchased flag, so they must not carry over to the next user.
  itemCategoryMap.clear();
  itemResponseKeyedMap.clear();
}

Promise<std::vector<PurchasableItem>> ItemsService::GetItems(const std::string& itemType, const std::string& itemId) {
  using List = std::vector<PurchasableItem>;
  if (!auth_) return Promise<List>::Rejected("the items service is not configured");
  if (!itemType.empty() && !IsSafeUrlSegment(itemType)) return Promise<List>::Rejected("invalid item category");
  std::weak_ptr<bool> alive = alive_;
  return auth_->CheckAuthentication()
      .Then([this, itemType, itemId](bool) {
        auto req = std::make_shared<RequestHelper>();
        // "hat" gives "/items/?category=hat", and an empty type gives "/items".
        req->Uri = BaseUrl() + (itemType.empty() ? std::string("/items") : "/items/?category=" + PercentEncode(itemType));
        if (!itemId.empty()) req->SetBody(ItemRequest{itemId});
        return RestClientWrapper::GetArray<PurchasableItem>(req, ServiceLocator::Instance().itemsVersion);
      })
      .Then([this, alive, itemType](const List& answer) {
        // The answer may arrive after this service is gone. The caller still gets the list; only
        // the caching is skipped.
        if (!alive.expired()) {
          // A request for all items leaves the category lists as they are. The keyed map only
          // gains or replaces entries, so an item absent from a later answer stays until logout.
          if (!itemType.empty()) itemCategoryMap.insert_or_assign(itemType, answer);
          for (const auto& item : answer) itemResponseKeyedMap.insert_or_assign(item.key, item);
        }
        List visible;
        for (const auto& item : answer)
          if (item.IsVisible()) visible.push_back(item);
        return visible;
      });
}

Promise<PurchaseItemResponse> ItemsService::PurchaseItem(const std::string& itemId) {
  if (!auth_) return Promise<PurchaseItemResponse>::Rejected("the items service is not configured");
  if (!IsSafeUrlSegment(itemId)) return Promise<PurchaseItemResponse>::Rejected("invalid item id");
  Promise<PurchaseItemResponse> out;
  auth_->CheckAuthentication()
      .Then([this, itemId](bool) {
        auto req = std::make_shared<RequestHelper>();
        req->Uri = BaseUrl() + "/items/" + PercentEncode(itemId) + "/purchase";
        return RestClient::Parsed<PurchaseItemResponse>(RestClientWrapper::Put(req));
      })
      .Then([out](const PurchaseItemResponse& r) mutable {
        // The caller's promise is settled first, then the host and the engine receive the same new
        // balance.
        out.Resolve(r);
        Activities::Core::NativeAPI::TokenBalanceDidUpdate(r.tokenBalance);
        Activities::Core::EngineAPI::UpdateTokenBalance(r.tokenBalance);
      })
      .Catch([out](const std::exception_ptr& e) mutable { out.Reject(e); });
  return out;
}

bool ItemsService::TryGetCachedItem(const std::string& itemKey, PurchasableItem& item) const {
  auto it = itemResponseKeyedMap.find(itemKey);
  // On a miss the caller's item is left untouched.
  if (it == itemResponseKeyedMap.end()) return false;
  item = it->second;
  return true;
}

std::optional<PurchasableItem> ItemsService::GetRandomFreeItemOfType(const std::string& itemType) const {
  // Pointers avoid copying each match; they stay valid because the map does not change before the
  // chosen item is copied out.
  std::vector<const PurchasableItem*> candidates;
  for (const auto& [key, item] : itemResponseKeyedMap)
    if (item.category == itemType && item.IsFreeAndVisible()) candidates.push_back(&item);
  // Needed before the draw, which has no valid index in an empty list. With two matches the range
  // is 0 to 2, upper end excluded, so the index is 0 or 1.
  if (candidates.empty()) return std::nullopt;
  return *candidates[static_cast<size_t>(zv::Random::Range(0, static_cast<int>(candidates.size())))];
}

}  // namespace Zorvet::Core::Api
