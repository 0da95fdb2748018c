#pragma once
// The engine log: levels, sinks (stderr, file, capture for tests) and redaction of secrets.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

struct LogRecord {
  LogLevel level;
  std::string text;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogRecord& r) = 0;
};

// Keeps every line in memory; tests read them back.
class CaptureSink : public LogSink {
 public:
  void Write(const LogRecord& r) override;
  std::vector<LogRecord> Records() const;
  bool Contains(std::string_view needle) const;
  size_t Count(std::string_view needle) const;
  std::string Joined() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
};

class Log {
 public:
  static void Write(LogLevel level, std::string_view text);
  static void Debug(std::string_view t) { Write(LogLevel::Debug, t); }
  static void Info(std::string_view t) { Write(LogLevel::Info, t); }
  static void Warning(std::string_view t) { Write(LogLevel::Warning, t); }
  static void Error(std::string_view t) { Write(LogLevel::Error, t); }

  static void AddSink(std::shared_ptr<LogSink> sink);
  static void RemoveSink(const std::shared_ptr<LogSink>& sink);
  static void SetStderr(bool on);            // on by default
  static bool SetFile(const std::string& path);  // "" closes
  static void SetMinLevel(LogLevel level);
  // False when a line of this level would go nowhere: callers skip building costly text.
  static bool Enabled(LogLevel level);

  // Replaces the string value of every member named `key` in a JSON text with "<redacted>".
  // Works on raw text, so it also works when the text would not parse. Returns false when a
  // member of that name is present but its value could not be found, in which case the
  // caller must not log the text.
  static bool RedactJsonMember(std::string& json, std::string_view key);
  // Replaces every occurrence of `secret` (when non-empty) with "<redacted>".
  static std::string RedactValue(std::string text, std::string_view secret);
};

std::string_view LogLevelName(LogLevel l);

}  // namespace zv
