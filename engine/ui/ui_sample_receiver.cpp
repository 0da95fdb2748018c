/*
 * Answers the sample controls by logging each call, and registers its methods by name so that
 * scene events can be bound to them.
 */
#include "engine/ui/ui_sample_receiver.h"

#include <cstdio>

#include "engine/core/log.h"
#include "engine/serial/component_registry.h"

namespace zv::ui {

// Both button methods raise the same counter before logging, so the first click logs 1.
void UiSampleReceiver::SayHello() {
  ++clicks;
  Log::Info("ui sample: hello (" + std::to_string(clicks) + ")");
}
void UiSampleReceiver::SayGoodbye() {
  ++clicks;
  Log::Info("ui sample: goodbye (" + std::to_string(clicks) + ")");
}
void UiSampleReceiver::OnToggle(bool on) { Log::Info(std::string("ui sample: toggle ") + (on ? "on" : "off")); }
// A value of 0.5 logs as "0.50"; snprintf cuts a longer number to fit the buffer.
void UiSampleReceiver::OnSlider(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  Log::Info(std::string("ui sample: slider ") + buf);
}

void RegisterUiSampleReceiver() {
  ComponentRegistry::Global()
      .Register<UiSampleReceiver>("UiSampleReceiver")
      .Bindable("SayHello", &UiSampleReceiver::SayHello)
      .Bindable("SayGoodbye", &UiSampleReceiver::SayGoodbye)
      .Bindable("OnToggle", &UiSampleReceiver::OnToggle)
      .Bindable("OnSlider", &UiSampleReceiver::OnSlider);
}

}  // namespace zv::ui
