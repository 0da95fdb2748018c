#pragma once
// Persistent key-value preferences: int, float and string values in one JSON file in the
// persistent folder, written atomically after every change.
#include <string>

namespace zv::Prefs {

int GetInt(const std::string& key, int def = 0);
float GetFloat(const std::string& key, float def = 0);
std::string GetString(const std::string& key, const std::string& def = "");
void SetInt(const std::string& key, int v);
void SetFloat(const std::string& key, float v);
void SetString(const std::string& key, const std::string& v);
bool HasKey(const std::string& key);
void DeleteKey(const std::string& key);
void DeleteAll();
// Where the file lives: "<persistent folder>/prefs.json" of the current engine unless set.
void SetFile(const std::string& path);
// Forgets what was read, so the next access reads the file again.
void Reload();

}  // namespace zv::Prefs
