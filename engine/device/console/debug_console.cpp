/*
 * Holds the console's state in one static object that the free functions read and change, logging
 * on the first Init and whenever it is shown or hidden.
 */
#include "engine/device/console/debug_console.h"

#include "engine/core/log.h"

namespace zv::DebugConsole {
namespace {
struct State {
  bool initialized = false;
  bool visible = false;
  std::string tab = "Console";
  std::vector<Option> options;
};
State& S() {
  static State s;
  return s;
}
}  // namespace

void Init() {
  if (S().initialized) return;
  S().initialized = true;
  Log::Info("Debug console initialised");
}
bool IsInitialized() { return S().initialized; }
bool IsVisible() { return S().visible; }
void Show(const std::string& tab) {
  Init();
  S().visible = true;
  S().tab = tab;
  Log::Info("Debug console shown: " + tab);
}
void Hide() {
  S().visible = false;
  Log::Info("Debug console hidden");
}
void Toggle() {
  if (S().visible) Hide();
  else Show("Console");
}
std::string CurrentTab() { return S().tab; }
// Names are unique across categories: adding an existing name replaces that option in place and
// keeps its position.
void AddOption(Option o) {
  for (auto& e : S().options)
    if (e.name == o.name) {
      e = std::move(o);
      return;
    }
  S().options.push_back(std::move(o));
}
const std::vector<Option>& Options() { return S().options; }
bool Run(const std::string& name) {
  for (auto& o : S().options)
    if (o.name == name && o.action) {
      o.action();
      return true;
    }
  return false;
}
// Also drops the registered options, and lets the next Init log again.
void Reset() { S() = State{}; }

}  // namespace zv::DebugConsole
