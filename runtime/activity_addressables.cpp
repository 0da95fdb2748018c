#include "runtime/activity_addressables.h"

#include "engine/core/app.h"
#include "engine/core/log.h"
#include "runtime/activities_manager.h"
#include "runtime/native_api.h"
#include "runtime/shell/shell_interfaces.h"

namespace Activities::Core {

using zv::Log;

std::string AddressablesExtension::ManifestError;
bool AddressablesExtension::manifestCatalogItemsLoaded = false;
bool AddressablesExtension::manifestCatalogBundlesLoaded = false;
ContentSystem* AddressablesExtension::content = nullptr;

void AddressablesExtension::Reset() {
  ManifestError.clear();
  manifestCatalogItemsLoaded = manifestCatalogBundlesLoaded = false;
  content = nullptr;
}

std::string AddressablesExtension::GetItemsManifestPath() { return ""; }
std::string AddressablesExtension::GetBundlesManifestPath() { return ""; }

zv::Routine AddressablesExtension::CheckAndUpdateCatalog(std::function<void(int64_t)>) { co_return; }
zv::Routine AddressablesExtension::LoadCatalogFromManifest(std::string, std::function<void()>) { co_return; }

bool ActivityAddressables::IsDirectToActivityContent(const ActivityLoadParams& p) {
  if (p.modules.empty()) {
    noActivityContent = true;
    return true;
  }
  return p.modules.size() == 1 || p.playbackMode == PlaybackMode::Welcome;
}

void ActivityAddressables::DirectToActivityContent(const ActivityLoadParams& p) {
  directMode_ = true;
  auto* intro = FindShell<IntroInterface>("Intro");
  if (noActivityContent || p.modules.empty()) {
    if (intro) intro->IntroButtonInteractable(true);
    return;
  }
  SelectAssetAddressByIndex(0);
  if (intro) intro->IntroButtonInteractable(false);
}

void ActivityAddressables::ActivityContentPageSelect(const std::string& header, const ActivityLoadParams& p) {
  directMode_ = false;
  if (p.modules.empty()) return;
  std::vector<PageData> pages;
  zv::Ref<ActivityAddressables> self(this);
  for (size_t i = 0; i < p.modules.size(); ++i) {
    int index = static_cast<int>(i);
    pages.push_back({p.modules[i].title, "", "", [self, index] {
                       if (auto* a = self.get()) a->SelectAssetAddressFromPageSelect(index);
                     }});
  }
  if (auto* ui = FindShell<UIManagerInterface>("UIManager")) ui->ShowPageSelect(header, std::move(pages));
}

void ActivityAddressables::SelectAssetAddressFromPageSelect(int index) {
  if (auto* ps = FindShell<PageSelectInterface>("PageSelect")) ps->PageDownloading(index);
  SelectAssetAddressByIndex(index);
}

void ActivityAddressables::SelectAssetAddressByIndex(int index) {
  Activity* act = activity();
  auto p = act ? act->activityParams() : nullptr;
  if (!p || index < 0 || index >= static_cast<int>(p->modules.size())) {
    Log::Error("ActivityAddressables: no module at index " + std::to_string(index));
    return;
  }
  const AssetBundleParams& module = p->modules[static_cast<size_t>(index)];
  CurrentAssetBundleParams::currentAssetBundleParams = module;
  act->SetDomain(module.domainKey);
  addressableAssetAddress = module.key;
  addressableInstantiateIndex = index;
  zv::CrashMetadata::Set("assetAddress", module.key);
  coStartInstantiate_ = StartRoutine(Instantiate(module.key, index));
}

zv::Routine ActivityAddressables::Instantiate(std::string address, int index) {
  co_await AddressablesExtension::CheckAndUpdateCatalog(nullptr);
  Log::Error("Addressable Instantiate, Download Failed: no content system for " + address);
  OnInstantiated(nullptr, "no content system", index);
  RetryDownload();
}

zv::Routine ActivityAddressables::Progress(int) { co_return; }

void ActivityAddressables::OnInstantiated(zv::Object* obj, const std::string& error, int index) {
  Activity* act = activity();
  if (!obj) {
    if (directMode_) {
      if (auto* intro = FindShell<IntroInterface>("Intro")) intro->DownloadFailed();
      zv::CrashMetadata::Set("num_retrys", std::to_string(numRetrys));
      // Raised as an error line: a throw here would unwind through the content system.
      Log::Error("Download Failed: " + addressableAssetAddress + " (See log for more details)");
    } else if (auto* ps = FindShell<PageSelectInterface>("PageSelect")) {
      ps->PageInvalid(index);
    }
    return;
  }
  instantiatedActivityContentObject = zv::Ref<zv::Object>(obj);
  if (act) act->SetActivityExitPoint(ActivityExitPoint::Ready);
}

void ActivityAddressables::DirectToActivityContentDone() {
  zv::Object* content = instantiatedActivityContentObject.get();
  Activity* act = activity();
  if (!content || !act) return;
  act->SetActivityExitPoint(ActivityExitPoint::Play);
  act->MarkActivityAsPlayed();
  act->AddressableAssetInstantiated(content);
  if (auto* intro = FindShell<IntroInterface>("Intro")) intro->HideIntro();
  if (auto* t = FindShell<TopBarInterface>("TopBar")) t->TopBar_CloseFading_Show(false);
}

void ActivityAddressables::RetryDownload() {
  ++numRetrys;
  Release();
  if (numRetrys < numRetriesBeforeFailure) {
    SelectAssetAddressByIndex(addressableInstantiateIndex);
  } else {
    if (Activity* act = activity()) act->AddressableAssetLoadingFailed();
    numRetrys = 0;
  }
}

void ActivityAddressables::Release() {
  StopRoutine(coInstantiateAsyncProgress_);
  StopRoutine(coStartGetDownloadSize_);
  StopRoutine(coStartInstantiate_);
}

void ActivityAddressables::OnDestroy() {
  if (zv::Object* o = instantiatedActivityContentObject.get()) engine().Destroy(o);
  Release();
}

}  // namespace Activities::Core
