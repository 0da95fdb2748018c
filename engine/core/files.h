#pragma once
// File helpers. Every write that outside input can steer goes through SafeJoin and WriteAtomic.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::files {

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
std::optional<std::string> ReadText(const std::string& path);
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path);
// Writes to a temporary file beside the target, then renames it over the target, so readers
// see either the old or the new content. Creates missing parent folders.
bool WriteAtomic(const std::string& path, std::string_view data);
bool WriteAtomic(const std::string& path, const std::vector<uint8_t>& data);
bool WriteText(const std::string& path, std::string_view data);  // same as WriteAtomic
bool Move(const std::string& from, const std::string& to);        // replaces the target
bool Delete(const std::string& path);                              // file or folder tree
bool CreateFolders(const std::string& path);
std::vector<std::string> List(const std::string& folder);          // names, sorted
int64_t Size(const std::string& path);                             // -1 when absent
int64_t ModifiedTime(const std::string& path);                     // ns since epoch, -1 absent

// Joins two parts with one '/'; an empty part gives the other.
std::string Join(std::string_view a, std::string_view b);
std::string FileName(std::string_view path);
std::string Extension(std::string_view path);   // with the dot, "" when none
std::string Parent(std::string_view path);

// True for a single path segment that is safe as a file or folder name: non-empty, not "." or
// "..", no '/', '\\' or NUL, no control characters, at most 255 bytes.
bool IsSafeSegment(std::string_view name);
// Joins a relative path under base; refuses (nullopt) absolute paths, ".." segments, NUL and
// anything that would resolve outside base.
std::optional<std::string> SafeJoin(std::string_view base, std::string_view relative);

}  // namespace zv::files
