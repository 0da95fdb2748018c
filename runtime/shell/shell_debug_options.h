#pragma once
// The system's own entries in the debug console's options list (the console itself is shown
// only to internal users, through the debug manager's gate).
namespace Activities::Core::ShellDebugOptions {

// Adds PauseActivity, ResumeActivity, ClearPlayerPrefs and ResetTimescale once per process.
void Add();
float Timescale();
// Sets the engine's time scale and the voice-over pitch; a value that is not finite or is
// below 0 is refused (false).
bool SetTimescale(float value);

}  // namespace Activities::Core::ShellDebugOptions
