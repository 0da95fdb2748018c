#pragma once
// Term lookup by "Category/Term" keys ("Shared/Continue") from tables in the content: one JSON
// table per language, {"language": "en", "terms": {"Shared/Continue": "Continue"}}, where terms may
// also nest by category ({"Shared": {"Continue": ...}}), or CSV tables with a key column and one
// column per language ("Key,en,fr"). A term missing in the current language reads as its key.
// Language codes are compared without regard to case and reported in lower case.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/event.h"
#include "engine/serial/reflect.h"

namespace zv {

class Localization : public EngineService {
 public:
  Localization() = default;
  explicit Localization(Engine& engine) : engine_(&engine) {}

  static Localization& Current();

  // --- loading. On bad input nothing of the text is taken and `error` says where it went wrong.
  // Terms already loaded stay; a later table replaces the terms it repeats.
  bool LoadJson(std::string_view text, std::string* error = nullptr, std::string_view source = {});
  bool LoadCsv(std::string_view text, std::string* error = nullptr, std::string_view source = {});
  // By extension (.json or .csv).
  bool LoadFile(const std::string& path, std::string* error = nullptr);
  // Every .json and .csv table in a folder, in name order; returns how many loaded. Failures are
  // logged and skipped.
  int LoadFolder(const std::string& folder);
  // Reads and parses on a worker; the tables change and `done` runs on the main thread.
  // Needs the engine service.
  void LoadFolderAsync(const std::string& folder, std::function<void(int loaded)> done = {});
  void Clear();

  // --- language. Setting one no table has yet is kept (tables may come later) and answers false.
  bool SetLanguage(std::string_view code);
  const std::string& language() const { return language_; }
  bool HasLanguage(std::string_view code) const;
  std::vector<std::string> languages() const;
  Event<> onLanguageChanged;

  // --- lookup
  std::string Get(std::string_view key) const;
  std::string Get(std::string_view key, std::string_view language) const;
  const std::string* Find(std::string_view key) const;  // null when missing
  const std::string* Find(std::string_view key, std::string_view language) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  size_t TermCount(std::string_view language) const;

  static constexpr size_t kMaxTableBytes = size_t{64} << 20;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Terms = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  using Tables = std::map<std::string, Terms, std::less<>>;
  static bool ParseJson(std::string_view text, Tables& out, std::string& error);
  static bool ParseCsv(std::string_view text, Tables& out, std::string& error);
  static bool ParseFile(const std::string& path, Tables& out, std::string& error);
  void Merge(Tables&& t);

  Engine* engine_ = nullptr;
  Tables tables_;
  std::string language_;
};

// An authored field that names a term ("PageSelect/Select") and reads in the current language.
// In documents it is the term key as a string, or {"term": "..."}.
struct LocalizedString {
  std::string term;

  LocalizedString() = default;
  LocalizedString(std::string t) : term(std::move(t)) {}
  LocalizedString(const char* t) : term(t ? t : "") {}
  bool empty() const { return term.empty(); }
  // Through the current engine's Localization; the key itself when there is none.
  std::string ToString() const;
  friend bool operator==(const LocalizedString&, const LocalizedString&) = default;
};

template <>
struct JsonCodec<LocalizedString> {
  static bool Read(const json::Value& v, LocalizedString& out, ReadContext& ctx) {
    if (v.IsString()) {
      out.term.assign(v.AsString());
      return true;
    }
    if (v.IsObject()) {
      const json::Value* t = v.Find("term");
      if (t && t->IsString()) {
        out.term.assign(t->AsString());
        return true;
      }
    }
    return ctx.Expected("term key string", v);
  }
  static void Write(json::Writer& w, const LocalizedString& s) { w.String(s.term); }
};

}  // namespace zv
