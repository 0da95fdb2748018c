#pragma once
// Host-driven module downloads: the size of every listed module at once ("downloadStatus"), and
// the modules one after another with a time-out each ("downloadProgress", "downloadComplete").
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_system.h"
#include "runtime/engine_api.h"
#include "runtime/util/singleton.h"

namespace Activities::Core {

// The module's name in reports: its id, or its title when the id is empty.
std::string ModuleReportId(const AssetBundleParams& m);

class ModuleDownloadStatusChecker;
class ModuleDownloader;

class DownloadStatusChecker : public std::enable_shared_from_this<DownloadStatusChecker> {
 public:
  explicit DownloadStatusChecker(EngineNotificationPtr n) : notification(std::move(n)) {}
  EngineNotificationPtr notification;
  std::vector<std::shared_ptr<ModuleDownloadStatusChecker>> running;
  std::vector<ModuleDownloadStatus> results;

  void GetDownloadStatus(const std::vector<AssetBundleParams>& modules);
  void GetDownloadStatusDone(ModuleDownloadStatusChecker* checker, ModuleDownloadStatus status);
};

class ModuleDownloadStatusChecker : public std::enable_shared_from_this<ModuleDownloadStatusChecker> {
 public:
  explicit ModuleDownloadStatusChecker(AssetBundleParams m) : module(std::move(m)) {}
  AssetBundleParams module;
  std::weak_ptr<DownloadStatusChecker> checker;
  zv::content::Handle<int64_t> sizeHandle;
  zv::ListenerId listener = 0;

  void GetDownloadStatus(const std::shared_ptr<DownloadStatusChecker>& c);
  void OnGetDownloadSizeDone(const zv::content::Handle<int64_t>& h);
};

class SerialDownloader : public std::enable_shared_from_this<SerialDownloader> {
 public:
  explicit SerialDownloader(EngineNotificationPtr n) : notification(std::move(n)) {}
  EngineNotificationPtr notification;
  std::vector<std::shared_ptr<ModuleDownloader>> queue;

  void DownloadModules(const std::vector<AssetBundleParams>& modules);
  void ProcessNext();
  void ModuleDownloaded(ModuleDownloader* d, ModuleDownloadStatus status);
};

class ModuleDownloader : public std::enable_shared_from_this<ModuleDownloader> {
 public:
  ModuleDownloader(AssetBundleParams m, EngineNotificationPtr n) : module(std::move(m)), notification(std::move(n)) {}
  AssetBundleParams module;
  EngineNotificationPtr notification;
  std::shared_ptr<SerialDownloader> downloader;  // dropped once reported
  zv::RoutineHandle routine;
  zv::content::Handle<bool> downloadHandle;
  zv::ListenerId listener = 0;
  double timeout = 0;
  bool reported = false;

  void Download(const std::shared_ptr<SerialDownloader>& d);
  void OnDownloadProgress(float percent);
  void OnDownloadDone(const zv::content::Handle<bool>& h);
  void SetDownloadedModule(bool isDownloaded);
};

// Runs the downloads' routines for the life of the process, so a scene change does not strand them.
class DownloadRunner : public RuntimeSingleton<DownloadRunner> {};

// Installs the two actions into the bridge.
void InstallModuleDownloads();

}  // namespace Activities::Core
