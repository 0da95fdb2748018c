/*
 * Wraps std::filesystem and C stdio so that failures come back as false, nullopt, -1 or an empty
 * result. Most filesystem calls take an error_code for this reason. Reads slurp a whole file in 64
 * KB chunks, and the write functions all end in the string_view form of WriteAtomic. The path
 * helpers at the end are mostly pure string work on '/'; SafeJoin also consults the disk to
 * resolve symbolic links.
 */
#include "engine/core/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zv::files {

bool Exists(const std::string& path) {
  std::error_code ec;
  // A failed status query leaves exists() false, so an unreadable location looks the same as an
  // absent one.
  return !path.empty() && fs::exists(path, ec);
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // fread returns 0 both at end of file and on error, so the stream is asked which it was, and
  // before fclose invalidates it. A partial read is dropped, not returned.
  bool err = ferror(f);
  fclose(f);
  if (err) return std::nullopt;
  return out;
}

std::optional<std::string> ReadText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool err = ferror(f);
  fclose(f);
  if (err) return std::nullopt;
  return out;
}

bool WriteAtomic(const std::string& path, std::string_view data) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  // Process id plus counter keeps two writers of the same target, in one process or several, from
  // sharing a temporary file.
  static std::atomic<uint64_t> counter{0};
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // The call stands left of && so that flush, sync and close run even after an earlier failure;
  // otherwise a short write would leak the handle. Syncing before the rename keeps the new name
  // from pointing at data that has not reached the disk.
  ok = (fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool WriteAtomic(const std::string& path, const std::vector<uint8_t>& data) {
  return WriteAtomic(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool WriteText(const std::string& path, std::string_view data) { return WriteAtomic(path, data); }

bool Move(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::path t(to);
  if (t.has_parent_path()) fs::create_directories(t.parent_path(), ec);
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Across file systems: copy then delete.
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

bool Delete(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  // remove_all reports no error for a missing path, so deleting something absent succeeds.
  return !ec;
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false when the folder already existed, so the result is judged by
  // what is there now.
  return fs::is_directory(path, ec);
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list; an error midway ends the loop and keeps
  // the names read so far.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

int64_t Size(const std::string& path) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(s);
}

int64_t ModifiedTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string r(a);
  if (r.back() != '/') r += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  r.append(b);
  return r;
}

std::string FileName(std::string_view path) {
  auto p = path.find_last_of('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string Extension(std::string_view path) {
  std::string n = FileName(path);
  auto p = n.find_last_of('.');
  // A leading dot marks a hidden name, not an extension: ".cfg" gives "", while "a.tar.gz" gives
  // ".gz".
  if (p == std::string::npos || p == 0) return "";
  return n.substr(p);
}

std::string Parent(std::string_view path) {
  auto p = path.find_last_of('/');
  if (p == std::string_view::npos) return "";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

bool IsSafeSegment(std::string_view n) {
  if (n.empty() || n.size() > 255 || n == "." || n == "..") return false;
  // The bytes are compared unsigned so that UTF-8 bytes from 0x80 up pass instead of counting as
  // negative control characters.
  for (unsigned char c : n)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

std::optional<std::string> SafeJoin(std::string_view base, std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return std::nullopt;
  if (rel.find('\\') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  // Checks each segment of the text before touching the disk. Using <= lets the empty segment
  // after a trailing '/' through the loop too.
  while (start <= rel.size()) {
    size_t e = rel.find('/', start);
    std::string_view seg = rel.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
    if (seg == "..") return std::nullopt;
    for (unsigned char c : seg)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (e == std::string_view::npos) break;
    start = e + 1;
  }
  // Resolve symbolic links of what exists, so a link inside base cannot lead out of it.
  std::error_code ec;
  // weakly_canonical resolves the part that exists and appends the rest as written, so targets not
  // created yet still work.
  fs::path b = fs::weakly_canonical(fs::path(std::string(base)), ec);
  if (ec) return std::nullopt;
  fs::path full = fs::weakly_canonical(b / std::string(rel), ec);
  if (ec) return std::nullopt;
  auto bs = b.lexically_normal().string();
  auto fsr = full.lexically_normal().string();
  while (bs.size() > 1 && bs.back() == '/') bs.pop_back();
  // The added '/' makes the match end on a segment: with base "/d/app", "/d/app/x" passes but
  // "/d/app2/x" does not.
  if (fsr != bs && fsr.rfind(bs + "/", 0) != 0) return std::nullopt;
  return Join(std::string(base), std::string(rel));
}

}  // namespace zv::files
