/*
 * Runs the base start-up before passing on the header text; when content is instantiated, each
 * shell interface is looked up and called only if found.
 */
#include "activities/sample/sample_activity.h"

#include "runtime/shell/shell_interfaces.h"

namespace NS_Sample {

using namespace Activities::Core;

void SampleActivity::StartActivity() {
  Template::StartActivity();
  StartActivityContent(selectHeader);
}

void SampleActivity::AddressableAssetInstantiated(zv::Object*) {
  if (auto* ui = FindShell<UIManagerInterface>("UIManager")) ui->HidePageSelect();
  if (auto* t = FindShell<TopBarInterface>("TopBar")) t->TopBar_CloseFading_Show(false);
}

}  // namespace NS_Sample
