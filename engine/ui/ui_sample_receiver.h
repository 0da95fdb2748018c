#pragma once
// A small component the sample UI scene binds its controls to: each method writes a log line,
// so a session script can see that a tap reached its button.
#include "engine/core/object.h"

namespace zv::ui {

class UiSampleReceiver : public Component {
 public:
  void SayHello();
  void SayGoodbye();
  void OnToggle(bool on);
  void OnSlider(float v);
  int clicks = 0;
};

void RegisterUiSampleReceiver();

}  // namespace zv::ui
