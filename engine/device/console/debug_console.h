#pragma once
// The in-app debug console for internal users: a visible flag, a current tab and a list of named
// options with actions. Hosts draw it; zvhost logs its state changes.
#include <functional>
#include <string>
#include <vector>

namespace zv::DebugConsole {

struct Option {
  std::string category;
  std::string name;
  std::function<void()> action;
};

void Init();
bool IsInitialized();
bool IsVisible();
void Show(const std::string& tab = "Console");
void Hide();
void Toggle();  // hidden when visible, else shown on its console tab
std::string CurrentTab();
void AddOption(Option o);
const std::vector<Option>& Options();
bool Run(const std::string& name);  // runs the option of that name
void Reset();

}  // namespace zv::DebugConsole
