#pragma once
// The empty activity: passes its lifecycle to the base class; the starting point of a new scene.
#include "runtime/activity.h"
#include "runtime/util/singleton.h"

namespace NS_Template {

class Template : public Activities::Core::Activity {
 public:
  ZV_FIELDS_WITH_BASE(Activities::Core::Activity)
  void StartActivity() override { Activity::StartActivity(); }
  void EndActivity() override { Activity::EndActivity(); }
  void UpdateActivity() override { Activity::UpdateActivity(); }
  void ResetActivity() override { Activity::ResetActivity(); }
};

class Template_SoundManager : public Activities::Core::Singleton<Template_SoundManager> {
 public:
  ZV_FIELDS()
};

class Template_UIManager : public Activities::Core::Singleton<Template_UIManager> {
 public:
  ZV_FIELDS()
};

}  // namespace NS_Template
