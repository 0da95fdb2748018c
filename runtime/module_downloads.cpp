/*
 * Serves the host's two download actions. A status request sizes all modules at the same time and
 * answers once, when the last size is in; a download request works through a queue, answers for
 * each module, and marks the last answer as completed. The working objects have no outside owner:
 * listeners, routines and their links to each other keep them alive until they have reported.
 * InstallModuleDownloads has to run before the host's requests arrive, since the notification
 * entry reaches this code only through the two handlers it sets.
 */
#include "runtime/module_downloads.h"

#include "engine/core/log.h"
#include "runtime/activity_addressables.h"
#include "runtime/native_api.h"

namespace Activities::Core {

using zv::Log;
using zv::content::OpStatus;

std::string ModuleReportId(const AssetBundleParams& m) { return m.id.empty() ? m.title : m.id; }

// ---------------------------------------------------------------- status

void DownloadStatusChecker::GetDownloadStatus(const std::vector<AssetBundleParams>& modules) {
  auto self = shared_from_this();
  // The whole list is filled before any query starts. Otherwise a first query that finished at
  // once would empty it and send the answer with one result.
  for (auto& m : modules) running.push_back(std::make_shared<ModuleDownloadStatusChecker>(m));
  auto all = running;  // the checkers may finish while this loop still runs
  for (auto& c : all) c->GetDownloadStatus(self);
}

void DownloadStatusChecker::GetDownloadStatusDone(ModuleDownloadStatusChecker* checker, ModuleDownloadStatus status) {
  auto keep = shared_from_this();
  // Results stand in the order the queries finish, which may differ from the order requested.
  results.push_back(status);
  std::erase_if(running, [&](auto& c) { return c.get() == checker; });
  if (!running.empty()) return;
  // The host is told twice: by a message of its own and by the answer to its request.
  NativeAPI::DownloadStatus(results);
  notification->SendCallback(true, true, std::nullopt, results);
}

void ModuleDownloadStatusChecker::GetDownloadStatus(const std::shared_ptr<DownloadStatusChecker>& c) {
  // Kept weak because the checker's list already owns this object; a strong link back would form a
  // cycle.
  checker = c;
  auto& cs = AddressablesExtension::Content();
  sizeHandle = cs.GetDownloadSize({module.key});
  // The checker holds this object; the handler holds the checker until it has answered.
  std::shared_ptr<DownloadStatusChecker> owner = c;
  auto self = shared_from_this();
  listener = sizeHandle.AddCompleted([owner, self](const zv::content::Handle<int64_t>& h) {
    self->OnGetDownloadSizeDone(h);
  });
}

void ModuleDownloadStatusChecker::OnGetDownloadSizeDone(const zv::content::Handle<int64_t>& h) {
  // A failed query is not "nothing to download".
  bool downloaded = h.Status() == OpStatus::Succeeded && h.HasResult() && h.Result() == 0;
  if (h.Status() == OpStatus::Failed) Log::Warning("Download size of " + module.key + " failed: " + h.ErrorText());
  // Locked before the listener is removed, because the listener may hold the last strong reference
  // to the checker, and through it to this object.
  auto c = checker.lock();
  auto handle = sizeHandle;
  handle.RemoveCompleted(listener);
  if (zv::Engine::Current()) AddressablesExtension::Content().Release(handle);
  if (c) c->GetDownloadStatusDone(this, {ModuleReportId(module), downloaded});
}

// ---------------------------------------------------------------- downloads

void SerialDownloader::DownloadModules(const std::vector<AssetBundleParams>& modules) {
  for (auto& m : modules) queue.push_back(std::make_shared<ModuleDownloader>(m, notification));
  ProcessNext();
}

// The front entry stays queued while it downloads, so this may be called again only after
// ModuleDownloaded has removed it.
void SerialDownloader::ProcessNext() {
  if (queue.empty()) return;
  queue.front()->Download(shared_from_this());
}

void SerialDownloader::ModuleDownloaded(ModuleDownloader* d, ModuleDownloadStatus status) {
  auto keep = shared_from_this();
  // Keeps the downloader alive past its removal from the queue, since its routine is still needed
  // at the end.
  std::shared_ptr<ModuleDownloader> done;
  for (auto& q : queue)
    if (q.get() == d) done = q;
  std::erase_if(queue, [&](auto& q) { return q.get() == d; });
  NativeAPI::DownloadComplete({status});
  // Judged after the removal: three modules give completed as false, false, true. Success stays
  // true even for a failed module; the outcome is in its status.
  notification->SendCallback(queue.empty(), true, std::nullopt, std::vector<ModuleDownloadStatus>{status});
  ProcessNext();
  // Left to the end because this call may come from inside that very routine.
  if (done) DownloadRunner::Instance().StopRoutine(done->routine);
}

void ModuleDownloader::Download(const std::shared_ptr<SerialDownloader>& d) {
  // The queue owns this object and this object now owns the queue's holder. The cycle keeps both
  // alive until the report breaks it.
  downloader = d;
  auto self = shared_from_this();
  // The object is passed as a parameter, not captured: a coroutine keeps its parameters in its
  // frame, while captures would die with the temporary lambda.
  routine = DownloadRunner::Instance().StartRoutine([](std::shared_ptr<ModuleDownloader> me) -> zv::Routine {
    std::function<void(int64_t)> noSizeHandler;
    // The catalog is refreshed first, so that the size is asked against current content.
    co_await AddressablesExtension::CheckAndUpdateCatalog(std::move(noSizeHandler));
    auto& cs = AddressablesExtension::Content();
    auto size = cs.GetDownloadSize({me->module.key});
    zv::Until sized([size] { return !size.IsValid() || size.IsDone(); });
    co_await sized;
    int64_t bytes = size.HasResult() ? size.Result() : -1;
    bool sizeFailed = size.Status() == OpStatus::Failed;
    cs.Release(size);
    if (me->reported) co_return;
    // Zero bytes means there is nothing left to fetch. After a failed size query the download is
    // still tried, and its result decides.
    if (!sizeFailed && bytes <= 0) {
      me->SetDownloadedModule(true);
      co_return;
    }
    Log::Info("Download size: " + me->module.title + " - " + std::to_string(bytes));
    me->downloadHandle = cs.DownloadDependencies({me->module.key}, false);
    // Weak, because this object holds the handle that holds the listener.
    std::weak_ptr<ModuleDownloader> weak = me;
    me->listener = me->downloadHandle.AddCompleted([weak](const zv::content::Handle<bool>& h) {
      if (auto m = weak.lock()) m->OnDownloadDone(h);
    });
    me->timeout = AddressablesExtension::DownloadDependencyTimeout;
    auto h = me->downloadHandle;
    // The time allowed covers the whole transfer; progress does not renew it. Reaching 100 percent
    // also ends the loop, and the listener then reports the result.
    while (!me->reported && h.IsValid() && !h.IsDone() && h.PercentComplete() < 1.0f && me->timeout > 0) {
      me->OnDownloadProgress(h.PercentComplete());
      co_await zv::NextFrame();
      me->timeout -= zv::Time::deltaTime();  // scaled: stands still while paused
    }
    if (!me->reported && me->timeout <= 0 && !h.IsDone()) {
      // The listener goes first, so a late completion cannot report after the time-out.
      h.RemoveCompleted(me->listener);
      cs.Release(h);
      me->SetDownloadedModule(false);
    }
  }(self));
}

void ModuleDownloader::OnDownloadProgress(float percent) {
  std::vector<ModuleDownloadProgress> p{{ModuleReportId(module), percent}};
  NativeAPI::DownloadProgress(p);
  notification->SendCallback(false, true, std::nullopt, zv::WriteRecord(p));
}

void ModuleDownloader::OnDownloadDone(const zv::content::Handle<bool>& h) {
  if (reported) return;
  bool ok = h.Status() == OpStatus::Succeeded && h.HasResult() && h.Result();
  // A local copy, because the report below may release the last owner of this object and its own
  // handle.
  auto handle = h;
  SetDownloadedModule(ok);
  if (zv::Engine::Current()) AddressablesExtension::Content().Release(handle);
}

void ModuleDownloader::SetDownloadedModule(bool isDownloaded) {
  // Completion and time-out can both arrive here; the first one counts.
  if (reported) return;
  reported = true;
  auto keep = shared_from_this();
  // Moving the pointer out breaks the ownership cycle with the queue.
  auto d = std::move(downloader);
  if (d) d->ModuleDownloaded(this, {ModuleReportId(module), isDownloaded});
}

// ---------------------------------------------------------------- bridge

void InstallModuleDownloads() {
  EngineAPI::downloadStatusHandler = [](const EngineNotificationPtr& n) {
    const auto& modules = n->notificationParams.modules;
    if (modules.empty()) {
      // Nothing to size: say so rather than leave the host waiting.
      n->SendCallback(true, false, "no modules");
      return;
    }
    // Lives on after this handler returns because the size listeners hold it.
    auto checker = std::make_shared<DownloadStatusChecker>(n);
    checker->GetDownloadStatus(modules);
  };
  EngineAPI::downloadModulesHandler = [](const EngineNotificationPtr& n) {
    const auto& modules = n->notificationParams.modules;
    if (modules.empty()) {
      n->SendCallback(true, false, "no modules");
      return;
    }
    auto d = std::make_shared<SerialDownloader>(n);
    d->DownloadModules(modules);
  };
}

}  // namespace Activities::Core
