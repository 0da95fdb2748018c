#pragma once
// Content module loading: the remote catalogs, direct content or the page select, instantiation
// of the chosen module under a time-out with retries, progress, and hand-over to the activity.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_system.h"
#include "engine/core/engine.h"
#include "engine/serial/reflect.h"
#include "runtime/activity.h"
#include "runtime/activity_load_params.h"

namespace Activities::Core {

struct ActivityAssetAddresses {
  std::vector<std::string> assetAddresses;
  ZV_FIELDS(assetAddresses)
};

struct Manifest {
  std::vector<std::string> bundles;
  std::string runtimePath;
  std::string hash;
  ZV_FIELDS(bundles, runtimePath, hash)
};

// The versions of the published catalogs, from the built-in activity list.
struct CatalogVersions {
  std::string systemVersion;
  std::string itemsVersion;
};
CatalogVersions ReadCatalogVersions();

class AddressablesExtension {
 public:
  static constexpr float InstantiateTimeout = 25;
  static constexpr float DownloadDependencyTimeout = 20;
  static std::string ManifestError;
  static bool manifestCatalogItemsLoaded;
  static bool manifestCatalogBundlesLoaded;
  static bool manifestCatalogsLoaded() { return manifestCatalogItemsLoaded && manifestCatalogBundlesLoaded; }

  // Loads the manifests until both have loaded once, then checks for and applies catalog
  // updates; the size handler hears the size of pending updates.
  static zv::Routine CheckAndUpdateCatalog(std::function<void(int64_t)> sizeHandler);
  static zv::Routine LoadCatalogFromManifest(std::string manifestPath, std::function<void()> onSuccess);
  static std::string GetItemsManifestPath();
  static std::string GetBundlesManifestPath();
  static std::string PlatformString() { return "Android"; }

  // The engine's content system.
  static zv::content::ContentSystem& Content();
  static void Reset();
};

class ActivityAddressables : public ActivityElement {
 public:
  zv::Ref<zv::Object> addressablesParent;
  ActivityAssetAddresses activityAssetAddresses;
  std::string selectedAssetAddress;
  bool addressableDebug = false;
  bool debugAddressablesRetry = false;
  bool autoNotifyModuleReady = true;
  int numRetriesBeforeFailure = 3;
  ZV_FIELDS(addressablesParent, activityAssetAddresses, selectedAssetAddress, addressableDebug,
            debugAddressablesRetry, autoNotifyModuleReady, numRetriesBeforeFailure)

  int addressableInstantiateIndex = 0;
  std::string addressableAssetAddress;
  bool noActivityContent = false;
  zv::Ref<zv::Object> instantiatedActivityContentObject;
  int numRetrys = 0;

  bool IsDirectToActivityContent(const ActivityLoadParams& p);
  void DirectToActivityContent(const ActivityLoadParams& p);
  void ActivityContentPageSelect(const std::string& selectHeader, const ActivityLoadParams& p);
  void SelectAssetAddressFromPageSelect(int index);
  void SelectAssetAddressByIndex(int index);
  void DirectToActivityContentDone();
  void RetryDownload();
  std::string GetAddressableAssetAddress() const { return addressableAssetAddress; }

 protected:
  void OnDestroy() override;

 private:
  zv::Routine Instantiate(std::string address, int index);
  zv::Routine Progress(int index);
  void SizeHandler(int64_t size);
  void OnInstantiated(zv::Object* obj, const std::string& error, int index);
  void Release();
  bool directMode_ = false;
  zv::RoutineHandle coStartInstantiate_, coInstantiateAsyncProgress_, coStartGetDownloadSize_;
  zv::content::Handle<zv::Ref<zv::Object>> instantiateAsyncHandle_;
  zv::content::Handle<int64_t> getDownloadSizeAsyncHandle_;
  zv::ListenerId instantiateListener_ = 0, sizeListener_ = 0;
  // Modules in place; released (and so destroyed) when the activity ends.
  std::vector<zv::content::Handle<zv::Ref<zv::Object>>> placed_;
};

}  // namespace Activities::Core
