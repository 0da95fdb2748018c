#pragma once
// Registration of the UI components with the component registry, and the host's hooks: tapping
// a UI object by path and typing into the on-screen keyboard.
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace zv {

// Registers every UI component type under its plain name ("Canvas", "Button"...). Idempotent.
void RegisterUiComponents();

namespace ui {

// Finds the active UI object at `path` ("Canvas/TopBar/Close": a root object's name first),
// and injects a finger press at the screen centre of its rectangle this frame and its release
// the next. False with the reason when there is no such object or it is not on screen.
bool TapObject(Engine& engine, const std::string& path, std::string* error = nullptr);
// Types into the input field the keyboard is raised on ('\b' backspace, '\n' submit).
bool TypeText(Engine& engine, std::string_view text, std::string* error = nullptr);
// The active object at a path from a root object's name; null when absent or inactive.
Object* FindByPath(Engine& engine, std::string_view path);

}  // namespace ui
}  // namespace zv
