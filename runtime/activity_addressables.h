#pragma once
// Content module loading: the remote catalogs, direct content or the page select, instantiation
// of the chosen module under a time-out with retries, progress, and hand-over to the activity.
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The content system the loader drives (catalogs, sizes, instantiation); the engine's content
// module provides it, tests may put a scripted one in its place.
class ContentSystem;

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

  static ContentSystem* content;  // none: no content loading in this process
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
  void OnInstantiated(zv::Object* obj, const std::string& error, int index);
  void Release();
  bool directMode_ = false;
  zv::RoutineHandle coStartInstantiate_, coInstantiateAsyncProgress_, coStartGetDownloadSize_;
  std::shared_ptr<struct InstantiateAttempt> attempt_;
};

}  // namespace Activities::Core
