/*
 * Answers what a playback mode permits and keeps the history of parameters the host sent. The
 * flags are derived from playbackMode on each call, so changing the mode changes them at once.
 * Avatar is in none of the mode sets here, yet its events are tracked.
 */
#include "runtime/activity_load_params.h"

namespace Activities::Core {

std::optional<AssetBundleParams> CurrentAssetBundleParams::currentAssetBundleParams;

std::string ActivityLoadParams::currentChildId() {
  if (!currentChild) currentChild.emplace();
  return currentChild->id;
}
void ActivityLoadParams::SetCurrentChildId(std::string id) {
  if (!currentChild) currentChild.emplace();
  currentChild->id = std::move(id);
}
std::string ActivityLoadParams::childName() {
  if (!currentChild) currentChild.emplace();
  return currentChild->name;
}
void ActivityLoadParams::SetChildName(std::string n) {
  if (!currentChild) currentChild.emplace();
  currentChild->name = std::move(n);
}

namespace {
bool In(PlaybackMode m, std::initializer_list<PlaybackMode> set) {
  for (auto s : set)
    if (s == m) return true;
  return false;
}
}  // namespace

bool ActivityLoadParams::IsLocalPathBundlePath() const {
  return In(playbackMode, {PlaybackMode::Automation, PlaybackMode::Moment, PlaybackMode::Remix});
}
bool ActivityLoadParams::ShouldSkipToMoments() const {
  return In(playbackMode, {PlaybackMode::Automation, PlaybackMode::Moment});
}
// Automation records although creation is disabled for it, so this flag does not imply
// IsCreationEnabled.
bool ActivityLoadParams::IsRecordingEnabled() const {
  return In(playbackMode, {PlaybackMode::Play, PlaybackMode::Automation, PlaybackMode::Remix});
}
bool ActivityLoadParams::IsCreationEnabled() const {
  return In(playbackMode, {PlaybackMode::Play, PlaybackMode::Remix});
}
bool ActivityLoadParams::IsTopBottomUIHidden() const {
  return In(playbackMode, {PlaybackMode::Moment, PlaybackMode::Welcome});
}
bool ActivityLoadParams::IsWelcome() const { return playbackMode == PlaybackMode::Welcome; }
bool ActivityLoadParams::ShouldTrackEvents() const { return playbackMode != PlaybackMode::Moment; }
// Depends on the module selected last, not on this object's own list, so the answer is false until
// a selection is made and can change with the next one.
bool ActivityLoadParams::ShowIntroCards() const {
  const auto& cur = CurrentAssetBundleParams::currentAssetBundleParams;
  return cur && !cur->cards.empty() && IsCreationEnabled();
}

std::shared_ptr<ActivityLoadParams> ActivityRuntime::CurrentActivityLoadParams() const {
  return activityParamsRecords.empty() ? nullptr : activityParamsRecords.back();
}

void ActivityRuntime::SetCurrentActivityLoadParams(std::shared_ptr<ActivityLoadParams> p) {
  activityParamsRecords.push_back(std::move(p));
  // With a limit of 16, the 17th entry pushes out the first. The empty test ends the loop for a
  // negative limit, where even size 0 is above it.
  while (static_cast<int>(activityParamsRecords.size()) > maxRecordCount && !activityParamsRecords.empty())
    activityParamsRecords.erase(activityParamsRecords.begin());
}

}  // namespace Activities::Core
