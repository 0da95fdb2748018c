#pragma once
// The parts of the shell and of the capture layer that the activity runtime calls. Scenes carry
// the real screens; the runtime reaches them only through these interfaces, so a scene without
// them still runs (the caller then gets none and logs it).
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace Activities::Core {

// What the intro screen offers to the runtime and to content loading.
class IntroInterface {
 public:
  virtual ~IntroInterface() = default;
  virtual void ShowIntro() = 0;
  virtual void HideIntro() = 0;
  virtual void IntroButtonInteractable(bool on) = 0;
  virtual void ShowDownloadingSubText(bool on) = 0;
  virtual void UpdateIntroDownloadProgress(float percent) = 0;
  virtual void HideIntroDownloadProgress() = 0;
  virtual void DownloadFailed() = 0;
};

struct PageData {
  std::string title;
  std::string subtitle;
  std::string imageUrl;
  std::function<void()> action;
};

class PageSelectInterface {
 public:
  virtual ~PageSelectInterface() = default;
  virtual void PageDownloading(int index) = 0;
  virtual void UpdateDownloadProgress(int index, float percent) = 0;
  virtual void PageInvalid(int index) = 0;
};

class UIManagerInterface {
 public:
  virtual ~UIManagerInterface() = default;
  virtual void ShowPageSelect(const std::string& header, std::vector<PageData> pages) = 0;
  // Activities call it once the chosen module's content is in place.
  virtual void HidePageSelect() = 0;
};

class TopBarInterface {
 public:
  virtual ~TopBarInterface() = default;
  virtual void TopBar_CloseFading_Show(bool animate) = 0;
  virtual void TopBar_Recording_Show() = 0;
};

class SoundManagerInterface {
 public:
  virtual ~SoundManagerInterface() = default;
  virtual void SetAllVolumes() = 0;
  virtual void StopAllSound() = 0;
  virtual void StopSong() = 0;
};

// The moment recorder of an activity scene.
class ScreenRecordInterface {
 public:
  virtual ~ScreenRecordInterface() = default;
  virtual void StartRecording() = 0;
  // Stops; `onSaved` runs after a successful save.
  virtual void StopRecording(std::function<void()> onSaved) = 0;
  virtual std::string SavedVideoPath() const = 0;
};

// The capture screens of an activity scene.
class CreateAssetsInterface {
 public:
  virtual ~CreateAssetsInterface() = default;
  virtual void PausePreview() = 0;
  virtual void ResumePreview() = 0;
  virtual void PrepareMicrophone(bool normalized) = 0;
  virtual bool HasMicrophoneCapture() const = 0;
};

// Finds the first enabled component of the loaded scenes implementing I (none when absent, with
// the scene-singleton error line naming `typeName`).
template <class I>
I* FindShell(const char* typeName) {
  zv::Engine* e = zv::Engine::Current();
  I* found = e ? e->FindObjectOfType<I>(true) : nullptr;
  if (!found)
    zv::Log::Error(std::string("An instance of ") + typeName + " is needed in the scene, but there is none.");
  return found;
}

}  // namespace Activities::Core
