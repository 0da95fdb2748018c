#pragma once
// Content catalogs (which bundles exist and what each key names inside them) and the manifests
// that point at a catalog. Both are JSON; the layout is written down in DESIGN.md.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::content {

inline constexpr std::string_view kCatalogFormat = "zv-catalog/1";

struct CatalogBundle {
  std::string name;  // unique in its catalog; also a key naming the whole bundle
  std::string file;  // URL relative to the catalog's own URL (or absolute)
  int64_t size = 0;  // bytes of the archive
  std::string sha256;
  std::vector<std::string> dependencies;  // names of bundles in the same catalog
};

enum class EntryType { Document, Asset };

struct CatalogEntry {
  std::string bundle;
  std::string path;  // inside the bundle
  EntryType type = EntryType::Asset;
  std::string assetType;  // asset database type ("Texture", "Text"...); empty: raw bytes
};

struct Catalog {
  std::string id;       // "items", "bundles", ...
  std::string version;  // free text, for logs
  std::vector<CatalogBundle> bundles;
  std::map<std::string, CatalogEntry> keys;

  const CatalogBundle* FindBundle(std::string_view name) const;
  // The bundle and every bundle it depends on, each once, dependencies first.
  std::vector<const CatalogBundle*> Closure(std::string_view bundleName) const;
};

// Reads and checks a catalog: names, sizes and hashes well formed, every dependency and key
// naming a bundle of the catalog, no dependency cycle, every bundle file present and
// entry paths relative and free of "..". The error names the member at fault.
std::optional<Catalog> ParseCatalog(std::string_view text, std::string* error);
std::string WriteCatalog(const Catalog& c);

// {"bundles": [...], "runtimePath": "...", "hash": "..."}, read by member name; absent members
// stay empty and unknown ones are ignored.
struct Manifest {
  std::vector<std::string> bundles;
  std::string runtimePath;
  std::string hash;
};
std::optional<Manifest> ParseManifest(std::string_view text, std::string* error);
std::string WriteManifest(const Manifest& m);

// True for a relative path of safe segments ("a/b.png"): no leading '/', no "." or "..",
// no empty segments, backslashes or control characters.
bool IsSafeRelativePath(std::string_view path);

}  // namespace zv::content
