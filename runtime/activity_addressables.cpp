/*
 * Brings a remote content module into the scene: the catalogs are refreshed, the chosen address is
 * instantiated under a time-out, and the placed object is handed to the activity. A selection runs
 * from SelectAssetAddressByIndex into the Instantiate routine, with Progress polling beside it and
 * OnInstantiated as the completion listener. Instantiate also judges failure and time-out and
 * calls RetryDownload, which selects the same index again until the retry limit is reached.
 * directMode_ decides whether the intro or the page select hears about progress and failure. The
 * catalog flags and ManifestError are static, so they are shared by all instances until Reset.
 */
#include "runtime/activity_addressables.h"

#include "engine/content/content_service.h"
#include "engine/core/app.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/net/net_service.h"
#include "runtime/activities_manager.h"
#include "runtime/activity_loader.h"
#include "runtime/native_api.h"
#include "runtime/shell/shell_interfaces.h"

namespace Activities::Core {

using zv::Log;
using zv::content::OpStatus;

std::string AddressablesExtension::ManifestError;
// Each flag is set only by the success callback of its own manifest. While either is false, the
// next check loads both manifests again, including the one that had already succeeded.
bool AddressablesExtension::manifestCatalogItemsLoaded = false;
bool AddressablesExtension::manifestCatalogBundlesLoaded = false;

// Makes the next CheckAndUpdateCatalog fetch both manifests again. The versions cached by
// ReadCatalogVersions are kept, since they depend only on the data folder.
void AddressablesExtension::Reset() {
  ManifestError.clear();
  manifestCatalogItemsLoaded = manifestCatalogBundlesLoaded = false;
}

zv::content::ContentSystem& AddressablesExtension::Content() {
  return zv::Engine::Get().Service<zv::content::ContentService>().system();
}

CatalogVersions ReadCatalogVersions() {
  // Built-in data: read once per data folder, not at every catalog check.
  static std::string readFrom;
  static CatalogVersions cached;
  std::string file = zv::files::Join(zv::files::Join(zv::Application::dataPath(), "resources"), "activities_to_load.json");
  if (file == readFrom) return cached;
  ActivityLoaderData data;
  // No error text is collected here: a missing file leaves both versions empty, and that result is
  // cached for the folder like any other.
  if (auto text = zv::files::ReadText(file)) ActivityLoader::ReadActivityList(*text, data, nullptr);
  readFrom = file;
  cached = {data.systemVersion, data.itemsVersion};
  return cached;
}

namespace {
// For kind "items" and version "12" the result is the base URL followed by
// /items/v12/Android/manifest.json. The "v" is added here, so the version must come without it.
std::string ManifestPath(const char* kind, const std::string& version) {
  std::string path = AddressablesURL::baseURL + "/" + kind + "/v" + version + "/" +
                     AddressablesExtension::PlatformString() + "/manifest.json";
  Log::Info("path: " + path);
  return path;
}

// Wait condition for a content operation. An invalid handle also ends the wait, because it would
// never report done; callers must therefore expect to wake without a result. The handle is
// captured by value, so the condition does not depend on the caller's variable.
template <class T>
zv::Until Done(const zv::content::Handle<T>& h) {
  return zv::Until([h] { return !h.IsValid() || h.IsDone(); });
}
}  // namespace

std::string AddressablesExtension::GetItemsManifestPath() { return ManifestPath("items", ReadCatalogVersions().itemsVersion); }
// The bundles catalog follows systemVersion, while the items catalog follows itemsVersion, so the
// two can move to new versions separately.
std::string AddressablesExtension::GetBundlesManifestPath() {
  return ManifestPath("bundles", ReadCatalogVersions().systemVersion);
}

// A manifest that fails to load does not stop the routine; the update check still runs on whatever
// catalogs are present. An empty sizeHandler skips the size query altogether.
zv::Routine AddressablesExtension::CheckAndUpdateCatalog(std::function<void(int64_t)> sizeHandler) {
  if (!manifestCatalogsLoaded()) {
    // The errors of this check, all of them: the last request alone would hide the first.
    std::string errors;
    // Arguments of an awaited routine are named: GCC 12 can destroy temporaries of a co_await
    // expression twice.
    std::string itemsPath = GetItemsManifestPath();
    std::function<void()> itemsLoaded = [] { manifestCatalogItemsLoaded = true; };
    co_await LoadCatalogFromManifest(std::move(itemsPath), std::move(itemsLoaded));
    // LoadCatalogFromManifest overwrites ManifestError on each call, so the first result is saved
    // before the second request. Two failures "a" and "b" end up as "a; b", and a single one
    // stands without a separator.
    errors = ManifestError;
    std::string bundlesPath = GetBundlesManifestPath();
    std::function<void()> bundlesLoaded = [] { manifestCatalogBundlesLoaded = true; };
    co_await LoadCatalogFromManifest(std::move(bundlesPath), std::move(bundlesLoaded));
    if (!ManifestError.empty()) errors += (errors.empty() ? "" : "; ") + ManifestError;
    ManifestError = errors;
  }
  auto& cs = Content();
  auto check = cs.CheckForCatalogUpdates();
  co_await Done(check);
  if (!check.IsValid()) {
    Log::Warning("Asset catalog update failed - update handle is no longer valid");
    co_return;
  }
  if (check.Status() == OpStatus::Failed) {
    cs.Release(check);
    Log::Warning("Asset catalog update failed - operation failed");
    co_return;
  }
  // A check that finished without a result counts as "nothing to update" and takes the early
  // return below.
  std::vector<std::string> ids = check.HasResult() ? check.Result() : std::vector<std::string>{};
  if (ids.empty()) {
    Log::Info("No asset catalogs need to be updated");
    cs.Release(check);
    co_return;
  }
  for (auto& id : ids) Log::Info("Need to update asset catalog: " + id);
  // The size is asked for before the update starts, so the handler can announce the download ahead
  // of it. When no size could be found, the handler is not called.
  if (sizeHandler) {
    auto size = cs.GetDownloadSize(ids);
    co_await Done(size);
    if (size.HasResult()) sizeHandler(size.Result());
    cs.Release(size);
  }
  auto update = cs.UpdateCatalogs(ids);
  co_await Done(update);
  if (update.Status() == OpStatus::Succeeded && update.HasResult())
    for (auto& id : update.Result()) Log::Info("Updated catalog: " + id);
  cs.Release(update);
  cs.Release(check);
  Log::Info("All catalogs updated");
}

// Fetches one manifest, loads the catalog it names and calls onSuccess only if that load
// succeeded. Failures are not thrown: they are left in ManifestError, which a good response clears
// first.
zv::Routine AddressablesExtension::LoadCatalogFromManifest(std::string manifestPath, std::function<void()> onSuccess) {
  zv::net::HttpRequest req;
  req.url = manifestPath;
  req.timeoutSeconds = 30;
  // Caps the body at 1,048,576 bytes (1 MiB).
  req.maxBodyBytes = 1 << 20;
  auto response = zv::Engine::Get().Service<zv::net::NetService>().http().Fetch(std::move(req));
  zv::net::HttpResponse resp = co_await response;
  ManifestError = resp.ok() ? "" : resp.errorText;
  if (!resp.ok()) {
    Log::Warning("Downloading manifest failed - " + manifestPath);
    co_return;
  }
  Manifest manifest;
  std::string err;
  if (!zv::ReadRecord(std::string_view(resp.body), manifest, &err)) {
    ManifestError = "bad manifest " + manifestPath + ": " + err;
    Log::Warning("Downloading manifest failed - " + manifestPath + " (" + err + ")");
    co_return;
  }
  // The placeholder has to be expanded before the host test below, or a manifest that uses it
  // would be refused. That test matches only at the start of the path, and the slash added to the
  // base keeps out a longer host name that merely begins with the same text.
  std::string runtimePath = manifest.runtimePath;
  const std::string placeholder = "{AddressablesURL.baseURL}";
  // Each pass searches from the beginning and replaces one occurrence, so repeated placeholders
  // are all expanded. The base URL must not contain the placeholder itself, or the loop would not
  // end.
  for (size_t p; (p = runtimePath.find(placeholder)) != std::string::npos;)
    runtimePath.replace(p, placeholder.size(), AddressablesURL::baseURL);
  // A manifest names where catalogs load from: only the configured content host is taken.
  if (runtimePath.rfind(AddressablesURL::baseURL + "/", 0) != 0) {
    ManifestError = "manifest " + manifestPath + " points outside the content host";
    Log::Error("Refused catalog address of " + manifestPath + ": not on the content host");
    co_return;
  }
  auto& cs = Content();
  auto load = cs.LoadCatalog(runtimePath, manifest.hash);
  co_await Done(load);
  // The outcome and the error text are read before Release, since the handle is given up there.
  bool ok = load.Status() == OpStatus::Succeeded;
  if (!ok) {
    ManifestError = load.ErrorText();
    Log::Warning("Loading catalog failed - " + runtimePath + ": " + load.ErrorText());
  }
  cs.Release(load);
  if (ok && onSuccess) onSuccess();
}

// ---------------------------------------------------------------- ActivityAddressables

bool ActivityAddressables::IsDirectToActivityContent(const ActivityLoadParams& p) {
  // The query has a side effect: an empty list sets noActivityContent, which
  // DirectToActivityContent reads later. With two modules the answer is true in Welcome mode and
  // false in Play mode; with one module it is true in either.
  if (p.modules.empty()) {
    noActivityContent = true;
    return true;
  }
  return p.modules.size() == 1 || p.playbackMode == PlaybackMode::Welcome;
}

// Loads the first module without asking; in Welcome mode any further modules are ignored. The
// intro button stays disabled until OnInstantiated enables it, but with no content there is
// nothing to wait for and it is enabled at once.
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
  // The page callbacks may be called after this component is gone, so they go through a Ref and do
  // nothing when it no longer resolves. The index is copied into each callback, giving every page
  // its own number.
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

// Starts one attempt for a module, replacing a running one. The retry count is cleared only when
// the index changes, because RetryDownload comes back through here with the same index and its
// count must survive. An index outside the list is logged and leaves the running attempt alone.
void ActivityAddressables::SelectAssetAddressByIndex(int index) {
  Activity* act = activity();
  auto p = act ? act->activityParams() : nullptr;
  if (!p || index < 0 || index >= static_cast<int>(p->modules.size())) {
    Log::Error("ActivityAddressables: no module at index " + std::to_string(index));
    return;
  }
  // A new selection replaces what a previous one still has running.
  if (index != addressableInstantiateIndex) numRetrys = 0;
  Release();
  const AssetBundleParams& module = p->modules[static_cast<size_t>(index)];
  // Must be set before the attempt starts: ShowIntroCards reads the cards of this process-wide
  // record when OnInstantiated decides whether to wait at the intro.
  CurrentAssetBundleParams::currentAssetBundleParams = module;
  act->SetDomain(module.domainKey);
  addressableAssetAddress = module.key;
  addressableInstantiateIndex = index;
  zv::CrashMetadata::Set("assetAddress", module.key);
  coStartInstantiate_ = StartRoutine(Instantiate(module.key, index));
}

// Called for pending catalog updates and again for the module itself, so the later size decides
// the text. A size of 0 hides it.
void ActivityAddressables::SizeHandler(int64_t size) {
  if (auto* intro = FindShell<IntroInterface>("Intro")) intro->ShowDownloadingSubText(size > 0);
  Log::Info("Download Size: " + std::to_string(size));
}

// The address is taken by value because the routine lives on across frames after the caller's
// string may be gone.
zv::Routine ActivityAddressables::Instantiate(std::string address, int index) {
  zv::Ref<ActivityAddressables> self(this);
  std::function<void(int64_t)> sizeHandler = [self](int64_t s) {
    if (auto* a = self.get()) a->SizeHandler(s);
  };
  co_await AddressablesExtension::CheckAndUpdateCatalog(std::move(sizeHandler));
  auto& cs = AddressablesExtension::Content();

  // The size query is not awaited; instantiation starts right after it and the listener passes the
  // size on when it arrives.
  getDownloadSizeAsyncHandle_ = cs.GetDownloadSize({address});
  sizeListener_ = getDownloadSizeAsyncHandle_.AddCompleted([self](const zv::content::Handle<int64_t>& h) {
    ActivityAddressables* a = self.get();
    if (!a) return;
    if (h.Status() == OpStatus::Failed)
      Log::Error("Addressable Download Size, Download Failed: " + h.ErrorText());
    else if (h.HasResult())
      a->SizeHandler(h.Result());
  });

  zv::Object* parent = addressablesParent.get();
  instantiateAsyncHandle_ = cs.Instantiate(address, parent ? &parent->transform() : nullptr);
  // A local copy of the handle is needed for the wait below, because OnInstantiated empties the
  // member on success.
  auto attempt = instantiateAsyncHandle_;
  instantiateListener_ = attempt.AddCompleted([self, index](const zv::content::Handle<zv::Ref<zv::Object>>& h) {
    ActivityAddressables* a = self.get();
    if (!a) return;
    zv::Object* obj = h.Status() == OpStatus::Succeeded && h.HasResult() ? h.Result().get() : nullptr;
    a->OnInstantiated(obj, h.ErrorText(), index);
  });
  coInstantiateAsyncProgress_ = StartRoutine(Progress(index));

  // The time-out counts scaled frame time, so it stands still while the host has paused us.
  double timeout = AddressablesExtension::InstantiateTimeout;
  while (!attempt.IsDone() && timeout > 0) {
    co_await zv::NextFrame();
    timeout -= zv::Time::deltaTime();
  }
  if (attempt.Status() == OpStatus::Failed && !attempt.ErrorText().empty())
    Log::Error("Addressable Instantiate, Download Failed: " + attempt.ErrorText());
  // The time can run out in the very frame the attempt completes, so IsDone is asked again; a
  // finished attempt is not retried for being late.
  if (attempt.Status() == OpStatus::Failed || (timeout <= 0 && !attempt.IsDone())) {
    auto clear = cs.ClearDependencyCache(address);
    cs.Release(clear);
    Log::Info("Releasing cached assets");
    RetryDownload();
  }
}

zv::Routine ActivityAddressables::Progress(int index) {
  auto attempt = instantiateAsyncHandle_;
  // Looked up once per attempt: a scene without these screens is told once, not every frame.
  IntroInterface* intro = directMode_ ? FindShell<IntroInterface>("Intro") : nullptr;
  PageSelectInterface* page = directMode_ ? nullptr : FindShell<PageSelectInterface>("PageSelect");
  // The raw interface pointers cannot tell when a screen has been destroyed. These Refs follow the
  // same components and are tested each frame before the pointers are used; a missing screen gives
  // an empty Ref.
  zv::Ref<zv::Component> introRef(dynamic_cast<zv::Component*>(intro));
  zv::Ref<zv::Component> pageRef(dynamic_cast<zv::Component*>(page));
  while (attempt.IsValid() && !attempt.IsDone()) {
    float pct = attempt.PercentComplete();
    if (introRef) intro->UpdateIntroDownloadProgress(pct);
    if (pageRef) page->UpdateDownloadProgress(index, pct);
    if (Activity* act = activity()) act->AddressableAssetDownloadProgress(pct);
    co_await zv::NextFrame();
  }
}

// Completion listener for both outcomes; a null obj means failure. Failure is only shown and
// logged here, while the retry is left to the Instantiate routine, which sees the same status.
void ActivityAddressables::OnInstantiated(zv::Object* obj, const std::string& error, int index) {
  Activity* act = activity();
  if (!obj) {
    if (directMode_) {
      if (auto* intro = FindShell<IntroInterface>("Intro")) intro->DownloadFailed();
      zv::CrashMetadata::Set("num_retrys", std::to_string(numRetrys));
      // Reported as an error line: a throw here would unwind through the content system.
      Log::Error("Download Failed: " + addressableAssetAddress + " (See log for more details)");
    } else if (auto* ps = FindShell<PageSelectInterface>("PageSelect")) {
      ps->PageInvalid(index);
    }
    return;
  }
  numRetrys = 0;
  instantiatedActivityContentObject = zv::Ref<zv::Object>(obj);
  // Moving the handle to placed_ takes the module out of reach of Release, so a later selection
  // does not release content already in the scene. OnDestroy gives it back.
  if (instantiateAsyncHandle_.IsValid()) {
    instantiateAsyncHandle_.RemoveCompleted(instantiateListener_);
    placed_.push_back(instantiateAsyncHandle_);
    instantiateAsyncHandle_ = {};
  }
  if (autoNotifyModuleReady) {
    StartRoutine([]() -> zv::Routine {
      co_await zv::EndOfFrame();
      NativeAPI::ModuleReady(true);
    }());
  }
  if (act) act->SetActivityExitPoint(ActivityExitPoint::Ready);
  auto p = act ? act->activityParams() : nullptr;
  if (directMode_) {
    if (p && p->IsWelcome()) {
      zv::Ref<Activity> a(act);
      // The Ref is passed as a parameter, not captured: parameters are copied into the coroutine
      // frame, while captures would die with the temporary lambda before the next frame.
      StartRoutine([](zv::Ref<Activity> a) -> zv::Routine {
        co_await zv::NextFrame();
        if (Activity* x = a.get()) x->StartActivity();
      }(a));
    } else if (!p || !p->ShowIntroCards()) {
      // Without intro cards nothing has to be confirmed, so the activity starts at once. With
      // cards, only the button is enabled.
      if (act) act->StartActivity();
    } else {
      if (auto* intro = FindShell<IntroInterface>("Intro")) {
        intro->HideIntroDownloadProgress();
        intro->IntroButtonInteractable(true);
      }
    }
  } else if (act) {
    act->SetActivityExitPoint(ActivityExitPoint::Play);
    act->MarkActivityAsPlayed();
    act->AddressableAssetInstantiated(obj);
  }
}

// Second half of the direct path: OnInstantiated stops at Ready there, and this call moves on to
// Play and hands over the content. Before the content is in place it does nothing.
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

// With numRetriesBeforeFailure at 3, the first two failures raise the count to 1 and 2 and start
// again; the third reaches 3 and reports the loading failure. So 3 means three attempts in total.
// The count then returns to 0, giving a later selection of the same module its full number.
void ActivityAddressables::RetryDownload() {
  ++numRetrys;
  Release();
  if (numRetrys < numRetriesBeforeFailure) {
    SelectAssetAddressByIndex(addressableInstantiateIndex);
  } else {
    numRetrys = 0;
    if (Activity* act = activity()) act->AddressableAssetLoadingFailed();
  }
}

// Ends the current attempt but leaves placed modules alone. Listeners are removed before the
// handles are released, so a late completion cannot reach OnInstantiated. Without an engine or
// content service the handles are still emptied.
void ActivityAddressables::Release() {
  zv::Engine* e = zv::Engine::Current();
  auto* service = e ? e->FindService<zv::content::ContentService>() : nullptr;
  if (instantiateAsyncHandle_.IsValid()) {
    instantiateAsyncHandle_.RemoveCompleted(instantiateListener_);
    if (service && instantiateAsyncHandle_.Status() != OpStatus::Failed) service->system().Release(instantiateAsyncHandle_);
  }
  instantiateAsyncHandle_ = {};
  if (getDownloadSizeAsyncHandle_.IsValid()) {
    getDownloadSizeAsyncHandle_.RemoveCompleted(sizeListener_);
    if (service) service->system().Release(getDownloadSizeAsyncHandle_);
  }
  getDownloadSizeAsyncHandle_ = {};
  StopRoutine(coInstantiateAsyncProgress_);
  StopRoutine(coStartGetDownloadSize_);
  StopRoutine(coStartInstantiate_);
}

void ActivityAddressables::OnDestroy() {
  Release();
  auto* service = engine().FindService<zv::content::ContentService>();
  for (auto& h : placed_)
    if (service && h.IsValid()) service->system().Release(h);
  placed_.clear();
  // Releasing the handles may already have destroyed the object; it is destroyed here only if the
  // Ref still resolves.
  if (zv::Object* o = instantiatedActivityContentObject.get()) engine().Destroy(o);
}

}  // namespace Activities::Core
