/*
 * Turns JSON and CSV tables into one term map per language and answers lookups from them, falling
 * back to the key itself. Each load parses into a scratch table and merges it into the live ones
 * only after success, so refused text changes nothing. The folder load in the background parses on
 * a worker and leaves the merge to the main-thread queue, since the live tables have no lock.
 * Language codes are lowered on the way in and again when asked for, which is what makes them
 * match in either case.
 */
#include "engine/localization/localization.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/serial/json.h"

namespace zv {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char holds for bytes above 127, hence
  // the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// Checks the form only: 1 to 35 letters, digits, hyphens or underscores. "e n" fails for its
// space, while a well-formed code for no real language passes.
bool ValidCode(std::string_view code) {
  if (code.empty() || code.size() > 35) return false;
  for (char c : code)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// Without this the UTF-8 byte order mark would stay in front of the first character that the
// parsers see.
std::string_view StripBom(std::string_view t) {
  if (t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF && static_cast<unsigned char>(t[1]) == 0xBB &&
      static_cast<unsigned char>(t[2]) == 0xBF)
    t.remove_prefix(3);
  return t;
}

// Flattens nested categories into "Category/Term" keys.
bool CollectTerms(const json::Value& obj, const std::string& prefix, std::unordered_map<std::string, std::string>& out,
                  std::string& error, int depth) {
  // Bounds the recursion. The terms object itself is depth 0, so 16 levels of categories below it
  // pass and a 17th is refused.
  if (depth > 16) {
    error = "terms nest too deeply at \"" + prefix + "\"";
    return false;
  }
  for (const auto& m : obj.Members()) {
    if (m.key.empty()) {
      error = "an empty term name under \"" + prefix + "\"";
      return false;
    }
    // A nested {"Shared": {"Continue": ...}} and a flat "Shared/Continue" give the same key, and
    // the one that comes later in the document wins.
    std::string key = prefix.empty() ? m.key : prefix + "/" + m.key;
    if (m.value.IsString()) {
      out[key] = std::string(m.value.AsString());
    } else if (m.value.IsObject()) {
      if (!CollectTerms(m.value, key, out, error, depth + 1)) return false;
    } else {
      error = "terms.\"" + key + "\" is " + json::TypeName(m.value.type()) + ", not a string";
      return false;
    }
  }
  return true;
}

}  // namespace

Localization& Localization::Current() { return Engine::Get().Service<Localization>(); }

// ---------------------------------------------------------------- parsing

bool Localization::ParseJson(std::string_view text, Tables& out, std::string& error) {
  if (text.size() > kMaxTableBytes) {
    error = "the table is larger than " + std::to_string(kMaxTableBytes) + " bytes";
    return false;
  }
  json::ParseOptions opt;
  opt.maxBytes = kMaxTableBytes;
  opt.maxDepth = 32;
  auto r = json::Parse(StripBom(text), opt);
  if (!r) {
    error = r.error;
    return false;
  }
  const json::Value& root = r.value;
  if (!root.IsObject()) {
    error = "the table is " + std::string(json::TypeName(root.type())) + ", not an object";
    return false;
  }
  const json::Value* lang = root.Find("language");
  if (!lang || !lang->IsString() || !ValidCode(lang->AsString())) {
    error = "\"language\" must be a language code such as \"en\"";
    return false;
  }
  const json::Value* terms = root.Find("terms");
  if (!terms || !terms->IsObject()) {
    error = "\"terms\" must be an object of \"Category/Term\": \"text\" members";
    return false;
  }
  // Terms gather here first, so a bad one late in the document leaves out without even an empty
  // entry for the language. LoadFolderAsync relies on this, as its files share one out.
  std::unordered_map<std::string, std::string> flat;
  if (!CollectTerms(*terms, "", flat, error, 0)) return false;
  // The entry is made even when there are no terms, so the language then counts as present.
  Terms& dst = out[Lower(lang->AsString())];
  for (auto& [k, v] : flat) dst[k] = std::move(v);
  return true;
}

// Works in three passes: split the text into rows, check the header's language codes, then file
// the cells under their languages. out is written only at the very end.
bool Localization::ParseCsv(std::string_view text, Tables& out, std::string& error) {
  if (text.size() > kMaxTableBytes) {
    error = "the table is larger than " + std::to_string(kMaxTableBytes) + " bytes";
    return false;
  }
  text = StripBom(text);
  // Records of fields, RFC 4180: quoted fields may hold commas, doubled quotes and line breaks.
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> rowLines;
  std::vector<std::string> row;
  std::string field;
  size_t line = 1, rowLine = 1;
  // inQuotes means the reader is between quotes. quoted remembers that the field had quotes, so
  // its blanks are kept. afterQuote allows only blanks until the next comma or line break.
  bool inQuotes = false, quoted = false, afterQuote = false;
  auto endField = [&] {
    row.push_back(quoted ? field : Trim(field));
    field.clear();
    quoted = afterQuote = false;
  };
  auto endRow = [&] {
    endField();
    // A blank line still yields one empty field, so it is recognised by that and dropped. rowLines
    // grows together with rows, so later errors can name the line in the text despite dropped or
    // multi-line rows.
    bool blank = row.size() == 1 && row[0].empty();
    if (!blank) {
      rows.push_back(std::move(row));
      rowLines.push_back(rowLine);
    }
    row.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c == '"') {
        // Two quotes in a row stand for one: "Say ""hi""" reads as Say "hi".
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          inQuotes = false;
          afterQuote = true;
        }
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        continue;  // line breaks inside terms read as \n whatever the file's endings
      } else {
        // Only line moves on inside quotes. rowLine stays at the start of the row, which is where
        // an unclosed quote is reported.
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == ',') {
      endField();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one break, and a lone CR ends a row too.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      ++line;
      rowLine = line;
    } else if (afterQuote) {
      if (c == ' ' || c == '\t') continue;
      error = "line " + std::to_string(line) + ": text after a closing quote";
      return false;
    } else if (c == '"') {
      // Blanks before an opening quote are dropped, but x"y" is refused.
      if (!Trim(field).empty()) {
        error = "line " + std::to_string(line) + ": a quote inside an unquoted field";
        return false;
      }
      field.clear();
      inQuotes = quoted = true;
    } else {
      field += c;
    }
  }
  if (inQuotes) {
    error = "line " + std::to_string(rowLine) + ": a quoted field is not closed";
    return false;
  }
  // Finishes a last row that has no line break. Checking quoted and row as well catches a row that
  // ends in "" or in a comma, where field is empty.
  if (!field.empty() || quoted || !row.empty()) endRow();
  if (rows.empty()) {
    error = "the table is empty; it needs a header such as \"Key,en,fr\"";
    return false;
  }

  const auto& header = rows[0];
  // Runs parallel to the header columns. An empty code marks a column to skip: the key column or
  // one without a name.
  std::vector<std::string> codes(header.size());
  for (size_t c = 1; c < header.size(); ++c) {
    if (header[c].empty()) continue;  // a notes column without a name
    if (!ValidCode(header[c])) {
      error = "line 1: column " + std::to_string(c + 1) + " \"" + header[c] + "\" is not a language code";
      return false;
    }
    codes[c] = Lower(header[c]);
    for (size_t p = 1; p < c; ++p)
      if (codes[p] == codes[c]) {
        error = "line 1: language \"" + header[c] + "\" appears twice";
        return false;
      }
  }
  Tables parsed;
  // Gives every named language an entry, so it exists even if none of its cells are filled.
  for (size_t c = 1; c < codes.size(); ++c)
    if (!codes[c].empty()) parsed[codes[c]];
  if (parsed.empty()) {
    error = "line 1: the header names no language after the key column";
    return false;
  }
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& cells = rows[r];
    // Shorter rows are fine, as their missing cells are simply missing terms. An extra field is
    // refused, which also catches an unquoted comma in a full row's text.
    if (cells.size() > header.size()) {
      error = "line " + std::to_string(rowLines[r]) + ": " + std::to_string(cells.size()) +
              " fields, the header has " + std::to_string(header.size());
      return false;
    }
    const std::string& key = cells[0];
    if (key.empty()) continue;
    // An empty cell is not stored, so its lookup gives the key instead of blank text. A key
    // repeated further down replaces the earlier text.
    for (size_t c = 1; c < cells.size(); ++c)
      if (!codes[c].empty() && !cells[c].empty()) parsed[codes[c]][key] = cells[c];
  }
  for (auto& [code, terms] : parsed) {
    Terms& dst = out[code];
    for (auto& [k, v] : terms) dst[k] = std::move(v);
  }
  return true;
}

bool Localization::ParseFile(const std::string& path, Tables& out, std::string& error) {
  std::string ext = Lower(files::Extension(path));
  if (ext != ".json" && ext != ".csv") {
    error = path + ": not a .json or .csv table";
    return false;
  }
  // The size is checked before reading, so an oversized file is not pulled into memory. The
  // negative case must go first, because the cast below would turn it into a huge number.
  int64_t size = files::Size(path);
  if (size < 0) {
    error = path + ": cannot be read";
    return false;
  }
  if (static_cast<uint64_t>(size) > kMaxTableBytes) {
    error = path + ": larger than " + std::to_string(kMaxTableBytes) + " bytes";
    return false;
  }
  auto text = files::ReadText(path);
  if (!text) {
    error = path + ": cannot be read";
    return false;
  }
  bool ok = ext == ".json" ? ParseJson(*text, out, error) : ParseCsv(*text, out, error);
  if (!ok) error = path + ": " + error;
  return ok;
}

// ---------------------------------------------------------------- loading

void Localization::Merge(Tables&& t) {
  for (auto& [code, terms] : t) {
    Terms& dst = tables_[code];
    for (auto& [k, v] : terms) dst[k] = std::move(v);
  }
  // Picks the first code in alphabetical order, not column order: a first table headed "Key,fr,en"
  // selects "en". onLanguageChanged is not raised here. A language already set is kept, even one
  // without a table.
  if (language_.empty() && !tables_.empty()) language_ = tables_.begin()->first;
}

// Passes ok through, so callers can test and report in one expression. The message is copied only
// on failure and only if the caller gave a place for it.
static bool Report(bool ok, std::string& e, std::string* error, std::string_view source) {
  if (!ok && error) *error = source.empty() ? e : std::string(source) + ": " + e;
  return ok;
}

bool Localization::LoadJson(std::string_view text, std::string* error, std::string_view source) {
  Tables t;
  std::string e;
  if (!Report(ParseJson(text, t, e), e, error, source)) return false;
  Merge(std::move(t));
  return true;
}

bool Localization::LoadCsv(std::string_view text, std::string* error, std::string_view source) {
  Tables t;
  std::string e;
  if (!Report(ParseCsv(text, t, e), e, error, source)) return false;
  Merge(std::move(t));
  return true;
}

bool Localization::LoadFile(const std::string& path, std::string* error) {
  Tables t;
  std::string e;
  // The source is left empty because ParseFile has already put the path in front of the message.
  if (!Report(ParseFile(path, t, e), e, error, {})) return false;
  Merge(std::move(t));
  return true;
}

namespace {
std::vector<std::string> TablesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : files::List(folder)) {
    std::string ext = Lower(files::Extension(name));
    if (ext == ".json" || ext == ".csv") out.push_back(files::Join(folder, name));
  }
  return out;
}
}  // namespace

int Localization::LoadFolder(const std::string& folder) {
  int loaded = 0;
  for (const auto& path : TablesIn(folder)) {
    std::string e;
    if (LoadFile(path, &e)) ++loaded;
    else Log::Error("Localization: " + e);
  }
  return loaded;
}

void Localization::LoadFolderAsync(const std::string& folder, std::function<void(int)> done) {
  if (!engine_) {
    Log::Error("Localization: loading in the background needs the engine's service");
    // In this case done runs at once, on the caller's thread.
    if (done) done(0);
    return;
  }
  Engine* engine = engine_;
  // The task and the call it posts hold this as a plain pointer, so the service must outlive both.
  // The lambda is mutable so that done can be moved onward.
  engine->workers().Submit([this, engine, folder, done = std::move(done)]() mutable {
    auto tables = std::make_shared<Tables>();
    auto errors = std::make_shared<std::vector<std::string>>();
    int loaded = 0;
    for (const auto& path : TablesIn(folder)) {
      std::string e;
      // All files share one table set. That works because a failed parse writes nothing to it, and
      // a later file replaces terms it repeats.
      if (ParseFile(path, *tables, e)) ++loaded;
      else errors->push_back(std::move(e));
    }
    engine->mainQueue().Post([this, tables, errors, loaded, done = std::move(done)] {
      for (const auto& e : *errors) Log::Error("Localization: " + e);
      Merge(std::move(*tables));
      if (done) done(loaded);
    });
  });
}

void Localization::Clear() {
  // Pointers returned by Find end here. With the language emptied too, the next merge picks one
  // again, and no change event is raised.
  tables_.clear();
  language_.clear();
}

// ---------------------------------------------------------------- language and lookup

bool Localization::SetLanguage(std::string_view code) {
  std::string c = Lower(code);
  if (c != language_) {
    // Stored before the event, so handlers already read the new language. The event is raised even
    // if no table has that language yet.
    language_ = std::move(c);
    onLanguageChanged();
  }
  return HasLanguage(language_);
}

bool Localization::HasLanguage(std::string_view code) const {
  return tables_.find(Lower(code)) != tables_.end();
}

std::vector<std::string> Localization::languages() const {
  std::vector<std::string> out;
  for (auto& [code, _] : tables_) out.push_back(code);
  return out;
}

const std::string* Localization::Find(std::string_view key, std::string_view language) const {
  // The code is tried as given first, which spares a lowered copy in the usual case, as language_
  // is already lower case.
  auto t = tables_.find(language);
  if (t == tables_.end()) {
    t = tables_.find(Lower(language));
    if (t == tables_.end()) return nullptr;
  }
  auto it = t->second.find(key);
  return it == t->second.end() ? nullptr : &it->second;
}

const std::string* Localization::Find(std::string_view key) const { return Find(key, language_); }

std::string Localization::Get(std::string_view key) const { return Get(key, language_); }

std::string Localization::Get(std::string_view key, std::string_view language) const {
  const std::string* s = Find(key, language);
  // Only a missing term gives the key. A JSON term whose text is empty is found and returned as
  // empty.
  return s ? *s : std::string(key);
}

size_t Localization::TermCount(std::string_view language) const {
  auto t = tables_.find(Lower(language));
  return t == tables_.end() ? 0 : t->second.size();
}

// Looks the term up on every call and caches nothing, so a language switch shows the next time the
// string is read.
std::string LocalizedString::ToString() const {
  if (term.empty()) return {};
  Engine* e = Engine::Current();
  const Localization* loc = e ? e->FindService<Localization>() : nullptr;
  return loc ? loc->Get(term) : term;
}

}  // namespace zv
