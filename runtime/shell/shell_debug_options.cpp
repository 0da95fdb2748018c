/*
 * Gives the debug console four shell actions and applies time scale changes. Add passes each entry
 * through AddOnce, which searches the console's own list by name first, so a repeated call leaves
 * one entry per name. ResetTimescale goes through SetTimescale(1), so it puts the voice-over pitch
 * back to 1 as well.
 */
#include "runtime/shell/shell_debug_options.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/time.h"
#include "engine/device/console/debug_console.h"
#include "runtime/engine_api.h"
#include "runtime/shell/sound_manager.h"

namespace Activities::Core::ShellDebugOptions {

namespace {
bool Has(const std::string& name) {
  for (const auto& o : zv::DebugConsole::Options())
    if (o.name == name) return true;
  return false;
}
void AddOnce(const std::string& name, std::function<void()> f) {
  if (!Has(name)) zv::DebugConsole::AddOption({"Activities", name, std::move(f)});
}
}  // namespace

void Add() {
  AddOnce("PauseActivity", [] {
    zv::Log::Info("Pause Activity");
    EngineAPI::PauseActivity(nullptr);
  });
  AddOnce("ResumeActivity", [] {
    zv::Log::Info("Resume Activity");
    EngineAPI::ResumeActivity(nullptr);
  });
  AddOnce("ClearPlayerPrefs", [] {
    zv::Log::Info("Clearing Player Prefs");
    zv::Prefs::DeleteAll();
  });
  AddOnce("ResetTimescale", [] { SetTimescale(1); });
}

float Timescale() { return static_cast<float>(zv::Time::timeScale()); }

bool SetTimescale(float value) {
  // The finite test is needed on its own: NaN < 0 is false, so the range test alone would let NaN
  // through. Zero is accepted.
  if (!std::isfinite(value) || value < 0) {
    zv::Log::Warning("Timescale: refused " + std::to_string(value));
    return false;
  }
  zv::Time::SetTimeScale(value);
  // The pitch follows the scale, so 0.5 gives pitch 0.5. With no sound manager or voice source the
  // scale still changes and the result is true.
  if (SoundManager* s = SoundManager::InstanceOrNull())
    if (s->voSource) s->voSource->SetPitch(value);
  return true;
}

}  // namespace Activities::Core::ShellDebugOptions
