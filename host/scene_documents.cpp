/*
 * Ties C++ component classes to the names that scene documents and their buttons use, and prepares
 * an engine to load such documents. Registration fills one process-wide registry, while the loader
 * is installed on each engine passed in. Both activity classes get the same set of button methods
 * through a shared helper, so a method added there reaches both.
 */
#include "host/scene_documents.h"

#include "activities/sample/sample_activity.h"
#include "activities/template/template.h"
#include "engine/serial/component_registry.h"
#include "engine/serial/document.h"
#include "runtime/activities_manager.h"
#include "runtime/activity.h"
#include "runtime/activity_addressables.h"
#include "runtime/activity_loader.h"

namespace zvhost {

using namespace Activities::Core;

namespace {
// The bindable methods every activity offers to buttons.
template <class T>
void ActivityMethods(zv::ComponentTypeBuilder<T>& b) {
  // The pointers name members of Activity, so T must derive from it. The string is the name a
  // binding looks up and is independent of the C++ name: renaming a method here must leave the
  // string alone, or documents that use it lose their target.
  b.Bindable("StartActivity", &Activity::StartActivity)
      .Bindable("EndActivity", &Activity::EndActivity)
      .Bindable("ExitActivity", &Activity::ExitActivity)
      .Bindable("DestructiveExitActivity", &Activity::DestructiveExitActivity)
      .Bindable("FavoriteActivity", &Activity::FavoriteActivity)
      .Bindable("ShowInfoButton", &Activity::ShowInfoButton)
      .Bindable("RetryDownload", &Activity::RetryDownload)
      .Bindable("QuickResetActivity", &Activity::QuickResetActivity);
}
}  // namespace

void RegisterSystemComponents() {
  // A reference to the shared registry: what is registered here outlasts this call and is not tied
  // to one engine.
  auto& r = zv::ComponentRegistry::Global();
  r.Register<ActivitiesManager>("ActivitiesManager")
      .Bindable("PauseActivity", &ActivitiesManager::PauseActivity)
      .Bindable("ResumeActivity", &ActivitiesManager::ResumeActivity)
      .Bindable("ToggleFavorited", &ActivitiesManager::ToggleFavorited)
      .Bindable("ReceiveNotification", &ActivitiesManager::ReceiveNotification);
  r.Register<ActivityLoader>("ActivityLoader")
      .Bindable("ShowActivityButtons", &ActivityLoader::ShowActivityButtons)
      .Bindable("HideActivityButtons", &ActivityLoader::HideActivityButtons)
      .Bindable("Load", &ActivityLoader::Load);
  r.Register<ActivityAddressables>("ActivityAddressables")
      .Bindable("RetryDownload", &ActivityAddressables::RetryDownload)
      .Bindable("SelectAssetAddressFromPageSelect", &ActivityAddressables::SelectAssetAddressFromPageSelect);
  // Registered by type only; no method is offered to bindings.
  r.Register<SettingsManager>("SettingsManager");
  r.Register<DebugManager>("DebugManager").Bindable("ToggleDebugWindow", &DebugManager::ToggleDebugWindow);
  // The builder is kept in a variable because ActivityMethods takes it by non-const reference. The
  // registered name joins namespace and class with a dot, not with the C++ double colon.
  auto t = r.Register<NS_Template::Template>("NS_Template.Template");
  ActivityMethods(t);
  auto sample = r.Register<NS_Sample::SampleActivity>("NS_Sample.SampleActivity");
  ActivityMethods(sample);
  r.Register<NS_Template::Template_SoundManager>("NS_Template.Template_SoundManager");
  r.Register<NS_Template::Template_UIManager>("NS_Template.Template_UIManager");
}

void InstallSceneLoader(zv::Engine& engine) {
  // The template's assets are registered before the engine gets its document loader.
  zv::RegisterTemplateAssets();
  zv::InstallDocuments(engine);
}

}  // namespace zvhost
