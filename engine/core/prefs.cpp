/*
 * Keeps the preferences as one JSON object in memory and mirrors it to a file. The keyed accessors
 * take the mutex, then call EnsureLoaded, which reads the file on first use or when its path has
 * changed; the setters then change the object and Save writes the whole of it. SetFile and Reload
 * only clear the loaded flag, so the read itself waits for the next access.
 */
#include "engine/core/prefs.h"

#include <mutex>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"

namespace zv::Prefs {
namespace {
// Guarded by mu. The helpers below expect the caller to hold it and must not lock it themselves,
// since std::mutex is not recursive.
struct State {
  std::mutex mu;
  bool loaded = false;
  std::string file;      // explicit file, else the engine's persistent folder
  std::string loadedFrom;
  json::Value values = json::Value::MakeObject();
};
State& S() {
  static State s;
  return s;
}

std::string FilePath() {
  if (!S().file.empty()) return S().file;
  Engine* e = Engine::Current();
  if (!e || e->config().persistentDir.empty()) return "";
  return files::Join(e->config().persistentDir, "prefs.json");
}

void EnsureLoaded() {
  std::string path = FilePath();
  // The path is worked out on each access, so a change of engine or persistent folder drops the
  // old values and reads the new file.
  if (S().loaded && S().loadedFrom == path) return;
  // Set before the read, so a missing or malformed file leaves an empty object and is not tried
  // again on every access.
  S().loaded = true;
  S().loadedFrom = path;
  S().values = json::Value::MakeObject();
  if (path.empty()) return;
  auto text = files::ReadText(path);
  if (!text) return;
  auto r = json::Parse(*text);
  if (!r.ok || !r.value.IsObject()) {
    Log::Warning("Prefs: " + path + " is not readable, starting empty (" + r.error + ")");
    return;
  }
  S().values = std::move(r.value);
}

void Save() {
  // Writes back to the path the values were loaded for; without one they live in memory only.
  std::string path = S().loadedFrom;
  if (path.empty()) return;
  if (!files::WriteAtomic(path, json::Serialize(S().values)))
    Log::Error("Prefs: could not write " + path);
}
}  // namespace

int GetInt(const std::string& key, int def) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  const json::Value* v = S().values.Find(key);
  return v && v->IsInt() ? static_cast<int>(v->AsInt()) : def;
}
float GetFloat(const std::string& key, float def) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  const json::Value* v = S().values.Find(key);
  return v && v->IsNumber() ? static_cast<float>(v->AsDouble()) : def;
}
std::string GetString(const std::string& key, const std::string& def) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  const json::Value* v = S().values.Find(key);
  return v && v->IsString() ? std::string(v->AsString()) : def;
}
void SetInt(const std::string& key, int v) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  S().values.Set(key, json::Value(v));
  Save();
}
void SetFloat(const std::string& key, float v) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  S().values.Set(key, json::Value(static_cast<double>(v)));
  Save();
}
void SetString(const std::string& key, const std::string& v) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  S().values.Set(key, json::Value(v));
  Save();
}
bool HasKey(const std::string& key) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  return S().values.Find(key) != nullptr;
}
void DeleteKey(const std::string& key) {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  if (S().values.Erase(key)) Save();
}
void DeleteAll() {
  std::lock_guard lk(S().mu);
  EnsureLoaded();
  S().values = json::Value::MakeObject();
  Save();
}
void SetFile(const std::string& path) {
  std::lock_guard lk(S().mu);
  S().file = path;
  S().loaded = false;
}
void Reload() {
  std::lock_guard lk(S().mu);
  S().loaded = false;
}

}  // namespace zv::Prefs
