/*
 * Turns catalog and manifest JSON into checked structures and writes them back out. ParseCatalog
 * works in stages: bundles are read first and their names collected, then dependencies and key
 * entries are checked against those names, so a catalog it returns has no dangling reference and
 * no dependency cycle. The first problem ends the parse with a message and an empty optional.
 * IsSafeRelativePath guards bundle names and entry paths, and Closure relies on the names being
 * unique.
 */
#include "engine/content/catalog.h"

#include <functional>
#include <set>

#include "engine/content/sha256.h"
#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"

namespace zv::content {

namespace {

// Returns false so that a bool function can report and leave in one statement. A null error just
// drops the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Null counts as an empty list. Strings are appended as they are read, so after a failure out
// still holds the ones before the bad element, and callers must discard it.
bool ReadStringList(const json::Value& v, std::string_view where, std::vector<std::string>& out,
                    std::string* error) {
  if (v.IsNull()) return true;
  if (!v.IsArray()) return Fail(error, std::string(where) + ": expected an array of strings");
  for (size_t i = 0; i < v.Size(); ++i) {
    if (!v[i].IsString()) return Fail(error, std::string(where) + "[" + std::to_string(i) + "]: expected a string");
    out.emplace_back(v[i].AsString());
  }
  return true;
}

}  // namespace

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Walks the segments between slashes. In "a/" the slash is at 1, so start becomes 2 and the last
  // segment is empty, which refuses a trailing slash the same way as "a//b".
  size_t start = 0;
  for (;;) {
    size_t e = path.find('/', start);
    std::string_view seg = path.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Unsigned, so that bytes of UTF-8 text from 0x80 up are not negative and taken for control
    // characters.
    for (unsigned char c : seg)
      if (c < 0x20 || c == 0x7f || c == '\\') return false;
    if (e == std::string_view::npos) return true;
    start = e + 1;
  }
}

const CatalogBundle* Catalog::FindBundle(std::string_view name) const {
  for (auto& b : bundles)
    if (b.name == name) return &b;
  return nullptr;
}

// Walks depth first and appends a bundle after its dependencies. If a needs b and c, and both need
// d, the result is d, b, c, a. Marking a name before descending keeps the shared d single and
// would also end a loop; an unknown name adds nothing, so the result can be empty.
std::vector<const CatalogBundle*> Catalog::Closure(std::string_view bundleName) const {
  std::vector<const CatalogBundle*> out;
  std::set<std::string_view> seen;
  std::function<void(std::string_view)> visit = [&](std::string_view n) {
    if (!seen.insert(n).second) return;
    const CatalogBundle* b = FindBundle(n);
    if (!b) return;
    for (auto& d : b->dependencies) visit(d);
    out.push_back(b);
  };
  visit(bundleName);
  return out;
}

std::optional<Catalog> ParseCatalog(std::string_view text, std::string* error) {
  auto parsed = json::Parse(text);
  if (!parsed) {
    Fail(error, "catalog: " + parsed.error);
    return std::nullopt;
  }
  const json::Value& root = parsed.value;
  if (!root.IsObject()) {
    Fail(error, "catalog: expected an object");
    return std::nullopt;
  }
  if (root["format"].AsString() != kCatalogFormat) {
    Fail(error, "catalog: format is not " + std::string(kCatalogFormat));
    return std::nullopt;
  }
  Catalog c;
  c.id = std::string(root["id"].AsString());
  c.version = root["version"].IsNumber() ? std::to_string(root["version"].AsInt())
                                         : std::string(root["version"].AsString());
  if (c.id.empty()) {
    Fail(error, "catalog.id: expected a non-empty string");
    return std::nullopt;
  }
  const json::Value& bundles = root["bundles"];
  if (!bundles.IsArray()) {
    Fail(error, "catalog.bundles: expected an array");
    return std::nullopt;
  }
  std::set<std::string> names;
  for (size_t i = 0; i < bundles.Size(); ++i) {
    const json::Value& b = bundles[i];
    std::string where = "catalog.bundles[" + std::to_string(i) + "]";
    CatalogBundle cb;
    cb.name = std::string(b["name"].AsString());
    cb.file = std::string(b["file"].AsString());
    // The fallback of -1 lets an unreadable size fail the range check below instead of passing as
    // 0 bytes.
    cb.size = b["size"].AsInt(-1);
    cb.sha256 = std::string(b["sha256"].AsString());
    if (!IsSafeRelativePath(cb.name) || cb.name.find('/') != std::string::npos) {
      Fail(error, where + ".name: expected a plain name");
      return std::nullopt;
    }
    if (!names.insert(cb.name).second) {
      Fail(error, where + ".name: duplicate bundle " + cb.name);
      return std::nullopt;
    }
    if (cb.file.empty()) {
      Fail(error, where + ".file: expected a URL");
      return std::nullopt;
    }
    if (cb.size < 0 || !b["size"].IsInt()) {
      Fail(error, where + ".size: expected a byte count");
      return std::nullopt;
    }
    if (!IsSha256Hex(cb.sha256)) {
      Fail(error, where + ".sha256: expected 64 lower-case hex digits");
      return std::nullopt;
    }
    // Only the form is checked here, since a dependency may name a bundle further down the array.
    if (!ReadStringList(b["dependencies"], where + ".dependencies", cb.dependencies, error)) return std::nullopt;
    c.bundles.push_back(std::move(cb));
  }
  // Dependencies must exist and must not loop.
  for (auto& b : c.bundles)
    for (auto& d : b.dependencies)
      if (!names.count(d)) {
        Fail(error, "catalog bundle " + b.name + ": unknown dependency " + d);
        return std::nullopt;
      }
  // Depth-first search for cycles. With a needing b and b needing a, both are marked 1 when a is
  // reached again, and that means a loop; a bundle marked 2 was fully explored and is not walked
  // twice. FindBundle can be dereferenced because unknown names were refused above, and the views
  // stay valid because c.bundles no longer grows.
  std::map<std::string_view, int> mark;  // 1 visiting, 2 done
  std::function<bool(const CatalogBundle&)> acyclic = [&](const CatalogBundle& b) {
    int& m = mark[b.name];
    if (m == 2) return true;
    if (m == 1) return false;
    m = 1;
    for (auto& d : b.dependencies)
      if (!acyclic(*c.FindBundle(d))) return false;
    mark[b.name] = 2;
    return true;
  };
  for (auto& b : c.bundles)
    if (!acyclic(b)) {
      Fail(error, "catalog bundle " + b.name + ": dependency cycle");
      return std::nullopt;
    }
  // Keys are optional, as a bundle can be addressed by its own name.
  const json::Value& keys = root["keys"];
  if (!keys.IsNull() && !keys.IsObject()) {
    Fail(error, "catalog.keys: expected an object");
    return std::nullopt;
  }
  for (auto& m : keys.Members()) {
    std::string where = "catalog.keys[\"" + m.key + "\"]";
    CatalogEntry e;
    e.bundle = std::string(m.value["bundle"].AsString());
    e.path = std::string(m.value["path"].AsString());
    auto type = m.value["type"].AsString("asset");
    e.assetType = std::string(m.value["assetType"].AsString());
    if (m.key.empty()) {
      Fail(error, "catalog.keys: empty key");
      return std::nullopt;
    }
    if (!names.count(e.bundle)) {
      Fail(error, where + ".bundle: unknown bundle " + e.bundle);
      return std::nullopt;
    }
    if (!IsSafeRelativePath(e.path)) {
      Fail(error, where + ".path: expected a relative path inside the bundle");
      return std::nullopt;
    }
    if (type == "document")
      e.type = EntryType::Document;
    else if (type == "asset")
      e.type = EntryType::Asset;
    else {
      Fail(error, where + ".type: expected \"document\" or \"asset\"");
      return std::nullopt;
    }
    c.keys[m.key] = std::move(e);
  }
  return c;
}

// Keys come out in map order and bundles in vector order, so equal catalogs give equal text, which
// matters because ContentSystem detects changes by hashing that text. An empty assetType is left
// out and reads back as empty.
std::string WriteCatalog(const Catalog& c) {
  json::Writer w(2);
  w.BeginObject();
  w.Key("format");
  w.String(kCatalogFormat);
  w.Key("id");
  w.String(c.id);
  w.Key("version");
  w.String(c.version);
  w.Key("bundles");
  w.BeginArray();
  for (auto& b : c.bundles) {
    w.BeginObject();
    w.Key("name");
    w.String(b.name);
    w.Key("file");
    w.String(b.file);
    w.Key("size");
    w.Int(b.size);
    w.Key("sha256");
    w.String(b.sha256);
    w.Key("dependencies");
    w.BeginArray();
    for (auto& d : b.dependencies) w.String(d);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("keys");
  w.BeginObject();
  for (auto& [k, e] : c.keys) {
    w.Key(k);
    w.BeginObject();
    w.Key("bundle");
    w.String(e.bundle);
    w.Key("path");
    w.String(e.path);
    w.Key("type");
    w.String(e.type == EntryType::Document ? "document" : "asset");
    if (!e.assetType.empty()) {
      w.Key("assetType");
      w.String(e.assetType);
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return w.Take() + "\n";
}

// Only the outer object and the bundle list are checked for their type; the list is not compared
// with any catalog.
std::optional<Manifest> ParseManifest(std::string_view text, std::string* error) {
  auto parsed = json::Parse(text);
  if (!parsed) {
    Fail(error, "manifest: " + parsed.error);
    return std::nullopt;
  }
  if (!parsed.value.IsObject()) {
    Fail(error, "manifest: expected an object");
    return std::nullopt;
  }
  Manifest m;
  if (!ReadStringList(parsed.value["bundles"], "manifest.bundles", m.bundles, error)) return std::nullopt;
  m.runtimePath = std::string(parsed.value["runtimePath"].AsString());
  m.hash = std::string(parsed.value["hash"].AsString());
  return m;
}

std::string WriteManifest(const Manifest& m) {
  json::Writer w(2);
  w.BeginObject();
  w.Key("bundles");
  w.BeginArray();
  for (auto& b : m.bundles) w.String(b);
  w.EndArray();
  w.Key("runtimePath");
  w.String(m.runtimePath);
  w.Key("hash");
  w.String(m.hash);
  w.EndObject();
  return w.Take() + "\n";
}

}  // namespace zv::content
