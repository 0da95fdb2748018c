/*
 * Formats log lines, writes them to stderr and an optional file, and passes them on to the
 * registered sinks. All settings live in one LogState whose mutex guards every access, and
 * Log::Write holds it for its own output but not while calling sinks. The redaction functions are
 * independent of that state: they edit text the caller is about to log, scanning raw JSON with
 * StringEnd and ValueEnd instead of parsing it.
 */
#include "engine/core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zv {
namespace {
struct LogState {
  std::mutex mu;
  std::vector<std::shared_ptr<LogSink>> sinks;
  bool toStderr = true;
  FILE* file = nullptr;
  LogLevel minLevel = LogLevel::Debug;
};
LogState& State() {
  static LogState* s = new LogState();  // never destroyed: logging works during exit
  return *s;
}
}  // namespace

std::string_view LogLevelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}

void CaptureSink::Write(const LogRecord& r) {
  std::lock_guard lk(mu_);
  records_.push_back(r);
}
std::vector<LogRecord> CaptureSink::Records() const {
  std::lock_guard lk(mu_);
  return records_;
}
// Takes no lock itself, because Count locks mu_ and a std::mutex must not be locked twice by one
// thread.
bool CaptureSink::Contains(std::string_view n) const { return Count(n) > 0; }
size_t CaptureSink::Count(std::string_view n) const {
  std::lock_guard lk(mu_);
  return std::count_if(records_.begin(), records_.end(),
                       [&](const LogRecord& r) { return r.text.find(n) != std::string::npos; });
}
std::string CaptureSink::Joined() const {
  std::lock_guard lk(mu_);
  std::string s;
  for (auto& r : records_) { s += r.text; s += '\n'; }
  return s;
}
void CaptureSink::Clear() {
  std::lock_guard lk(mu_);
  records_.clear();
}

void Log::Write(LogLevel level, std::string_view text) {
  auto& s = State();
  std::vector<std::shared_ptr<LogSink>> sinks;
  {
    std::lock_guard lk(s.mu);
    if (level < s.minLevel) return;
    if (s.toStderr || s.file) {
      std::string line = "[" + std::string(LogLevelName(level)) + "] ";
      line.append(text);
      line += '\n';
      if (s.toStderr) fwrite(line.data(), 1, line.size(), stderr);
      // Flushed per line so that the file is up to date if the process dies.
      if (s.file) { fwrite(line.data(), 1, line.size(), s.file); fflush(s.file); }
    }
    // The list is copied so that sinks run after the lock is released. A sink may then log, or add
    // and remove sinks, without deadlocking, and the shared_ptr copies keep it alive. In return, a
    // sink removed by another thread can still receive a record already under way.
    sinks = s.sinks;
  }
  LogRecord rec{level, std::string(text)};
  for (auto& k : sinks) k->Write(rec);
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lk(State().mu);
  State().sinks.push_back(std::move(sink));
}
void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard lk(State().mu);
  auto& v = State().sinks;
  v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}
void Log::SetStderr(bool on) {
  std::lock_guard lk(State().mu);
  State().toStderr = on;
}
bool Log::SetFile(const std::string& path) {
  std::lock_guard lk(State().mu);
  // The old file is closed first, so a failed open leaves file logging off instead of falling back
  // to the previous file.
  if (State().file) { fclose(State().file); State().file = nullptr; }
  if (path.empty()) return true;
  State().file = fopen(path.c_str(), "a");
  return State().file != nullptr;
}
bool Log::Enabled(LogLevel level) {
  std::lock_guard lk(State().mu);
  return level >= State().minLevel;
}

void Log::SetMinLevel(LogLevel level) {
  std::lock_guard lk(State().mu);
  State().minLevel = level;
}

namespace {
// Finds the end of a JSON string starting at the quote at `i`; returns npos if unterminated.
size_t StringEnd(const std::string& s, size_t i) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    // Skips the escaped character, so the \" in "a\"b" does not end the string.
    if (s[j] == '\\') { ++j; continue; }
    if (s[j] == '"') return j;
  }
  return std::string::npos;
}
// Finds the end (exclusive) of any JSON value starting at `i`, tolerating bad text.
size_t ValueEnd(const std::string& s, size_t i) {
  if (i >= s.size()) return std::string::npos;
  if (s[i] == '"') {
    size_t e = StringEnd(s, i);
    return e == std::string::npos ? std::string::npos : e + 1;
  }
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, without checking that they pair up. Strings are
    // jumped over whole, so a '}' inside one does not change the depth.
    int depth = 0;
    for (size_t j = i; j < s.size(); ++j) {
      char c = s[j];
      if (c == '"') {
        size_t e = StringEnd(s, j);
        if (e == std::string::npos) return std::string::npos;
        j = e;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return std::string::npos;
  }
  // Numbers, true, false and null run up to the next delimiter or the end of the text, which
  // includes any space before the delimiter.
  size_t j = i;
  while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']') ++j;
  return j;
}
}  // namespace

bool Log::RedactJsonMember(std::string& json, std::string_view key) {
  // The quotes are part of the search, so key "id" does not match inside "uuid".
  std::string needle = "\"" + std::string(key) + "\"";
  size_t pos = 0;
  bool ok = true;
  // memmem: a long notification has hundreds of quotes, which a plain find visits one by one.
  auto next = [&](size_t from) -> size_t {
    if (from >= json.size()) return std::string::npos;
    const void* p = memmem(json.data() + from, json.size() - from, needle.data(), needle.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - json.data()) : std::string::npos;
  };
  while ((pos = next(pos)) != std::string::npos) {
    // Only a member name: the quote must not be escaped and a colon must follow.
    if (pos > 0 && json[pos - 1] == '\\') { pos += needle.size(); continue; }
    size_t j = pos + needle.size();
    while (j < json.size() && isspace(static_cast<unsigned char>(json[j]))) ++j;
    if (j >= json.size() || json[j] != ':') { pos += needle.size(); continue; }
    ++j;
    while (j < json.size() && isspace(static_cast<unsigned char>(json[j]))) ++j;
    // The value may be of any JSON type; objects and arrays are replaced whole, nested members
    // included.
    size_t end = ValueEnd(json, j);
    if (end == std::string::npos) {
      // Unterminated value: cut everything after the member name.
      json.erase(j);
      json += "\"<redacted>\"";
      ok = false;
      break;
    }
    json.replace(j, end - j, "\"<redacted>\"");
    // Continues after the inserted text, which is 12 characters with its quotes. In {"k": "ab"}
    // the name is found at 1, the value spans 6 to 10, and the search resumes at 18.
    pos = j + 12;
  }
  return ok;
}

std::string Log::RedactValue(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  size_t p = 0;
  while ((p = text.find(secret, p)) != std::string::npos) {
    text.replace(p, secret.size(), "<redacted>");
    // Steps over the 10 characters just inserted; otherwise a secret such as "red" would be found
    // again inside the marker, without end.
    p += 10;
  }
  return text;
}

}  // namespace zv
