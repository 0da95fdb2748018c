/*
 * Packs each subfolder of an input folder into a zip named by its own hash, and writes a catalog,
 * its hash and a manifest beside them. PackFolder handles the bundles one at a time: it reads the
 * optional bundle.json, gathers the files, gives them keys, then writes and renames the archive.
 * The catalog grows along the way and is written only once every bundle is in place. The first
 * failure ends the run with a message and no result, and bundles moved before it stay on disk.
 */
#include "engine/content/packer.h"

#include <algorithm>
#include <filesystem>

#include "engine/content/bundle_archive.h"
#include "engine/content/sha256.h"
#include "engine/core/files.h"
#include "engine/serial/json.h"

namespace zv::content {

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Compares exactly, dot included, so the caller lower-cases the extension first. The listed kinds
// give false and everything else true.
bool IsStoredMedia(const std::string& ext) {
  static const char* kinds[] = {".png", ".jpg", ".jpeg", ".mp4", ".m4a", ".ogg", ".mp3", ".zip", ".webp", ".gif"};
  for (auto* k : kinds)
    if (ext == k) return false;
  return true;
}

// Decides by content, since plain data files also end in .json. The marker must lie whole within
// the first 4096 bytes; a file that has it later, or can't be opened, counts as an ordinary asset.
bool LooksLikeDocument(const fs::path& p) {
  if (p.extension() != ".json") return false;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  char head[4096];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  std::string_view s(head, n);
  return s.find("\"zv-document/") != std::string_view::npos;
}

std::string Lower(std::string s);

// The asset database type a file most likely loads as; bundle.json can say otherwise.
std::string GuessAssetType(const fs::path& p) {
  std::string ext = Lower(p.extension().string());
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return "Texture";
  if (ext == ".wav") return "AudioClip";
  if (ext == ".txt" || ext == ".xml" || ext == ".csv" || ext == ".json") return "Text";
  return "";
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// "items", "1" and "Android" give "items/v1/Android".
std::string CatalogFolder(const std::string& kind, const std::string& version, const std::string& platform) {
  return kind + "/v" + version + "/" + platform;
}

std::optional<PackResult> PackFolder(const PackOptions& o, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(o.inputDir, ec)) {
    Fail(error, "input is not a folder: " + o.inputDir);
    return std::nullopt;
  }
  // These three become folder names in the output path, so they are checked before any path is
  // built from them.
  for (auto* part : {&o.kind, &o.version, &o.platform})
    if (!files::IsSafeSegment(*part)) {
      Fail(error, "kind, version and platform must be plain names");
      return std::nullopt;
    }
  PackResult res;
  res.folder = files::Join(o.outputDir, CatalogFolder(o.kind, o.version, o.platform));
  Catalog& cat = res.catalog;
  cat.id = o.catalogId.empty() ? o.kind : o.catalogId;
  cat.version = o.version;

  std::vector<fs::path> bundleDirs;
  // Loose files and linked folders at the top level are skipped without an error, unlike links
  // inside a bundle, which fail the run.
  for (auto& e : fs::directory_iterator(o.inputDir, ec))
    if (e.is_directory() && !e.is_symlink()) bundleDirs.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the order of bundles in the catalog
  // the same from run to run.
  std::sort(bundleDirs.begin(), bundleDirs.end());
  if (bundleDirs.empty()) {
    Fail(error, "no bundle folders in " + o.inputDir);
    return std::nullopt;
  }

  for (auto& dir : bundleDirs) {
    std::string name = dir.filename().string();
    if (!IsSafeRelativePath(name)) {
      Fail(error, "bundle folder name not usable: " + name);
      return std::nullopt;
    }
    CatalogBundle b;
    b.name = name;
    struct Extra {
      std::string path, assetType;
    };
    // Held back until the bundle's files are listed, because each path is checked against that
    // list.
    std::map<std::string, Extra> extraKeys;
    fs::path bundleJson = dir / "bundle.json";
    if (fs::exists(bundleJson)) {
      auto text = files::ReadText(bundleJson.string());
      auto parsed = json::Parse(text.value_or(""));
      if (!parsed || !parsed.value.IsObject()) {
        Fail(error, bundleJson.string() + ": " + (parsed ? "expected an object" : parsed.error));
        return std::nullopt;
      }
      for (auto& d : parsed.value["dependencies"].Items()) b.dependencies.emplace_back(d.AsString());
      // "key": "path" or "key": {"path": "...", "assetType": "Sprite"}
      for (auto& m : parsed.value["keys"].Members()) {
        if (m.value.IsObject())
          extraKeys[m.key] = {std::string(m.value["path"].AsString()), std::string(m.value["assetType"].AsString())};
        else
          extraKeys[m.key] = {std::string(m.value.AsString()), ""};
      }
    }
    std::vector<BundleInput> inputs;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) {
        Fail(error, "links are not packed: " + it->path().string());
        return std::nullopt;
      }
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), dir).generic_string();
      // Only the one at the bundle's root is left out; "sub/bundle.json" is packed like any other
      // file.
      if (rel == "bundle.json") continue;
      if (!IsSafeRelativePath(rel)) {
        Fail(error, "file name not usable in a bundle: " + rel);
        return std::nullopt;
      }
      inputs.push_back({rel, it->path().string(), IsStoredMedia(Lower(it->path().extension().string()))});
      bool doc = LooksLikeDocument(it->path());
      // In bundle "menu", the file "ui/logo.png" gets the key "menu/ui/logo.png" and the type
      // "Texture". Documents carry no asset type.
      cat.keys[name + "/" + rel] = {name, rel, doc ? EntryType::Document : EntryType::Asset,
                                    doc ? "" : GuessAssetType(it->path())};
    }
    // The archive's hash becomes part of its name, so the order in which the folder happened to be
    // read must not affect its bytes.
    std::sort(inputs.begin(), inputs.end(), [](auto& a, auto& c) { return a.path < c.path; });
    for (auto& [key, extra] : extraKeys) {
      // The match is on exact text: "logo.png" is found, "./logo.png" is not. Nor can a key name
      // the root bundle.json, which was never added.
      auto found = std::find_if(inputs.begin(), inputs.end(), [&](auto& in) { return in.path == extra.path; });
      if (found == inputs.end()) {
        Fail(error, bundleJson.string() + ": key " + key + " names a missing file " + extra.path);
        return std::nullopt;
      }
      bool doc = LooksLikeDocument(found->sourcePath);
      // A type given in bundle.json wins, even for a document; guessing is left for assets without
      // one.
      std::string type = extra.assetType.empty() && !doc ? GuessAssetType(found->sourcePath) : extra.assetType;
      // A key spelled like a file's default key replaces that entry.
      cat.keys[key] = {name, extra.path, doc ? EntryType::Document : EntryType::Asset, type};
    }
    // The final name contains the archive's hash, which is known only after writing, so the
    // archive starts under a temporary name.
    std::string tmp = files::Join(res.folder, "bundles/." + name + ".packing.zip");
    if (!WriteBundle(tmp, inputs, error)) return std::nullopt;
    b.sha256 = Sha256File(tmp);
    b.size = files::Size(tmp);
    // Bundle "shared" with a digest starting 0123456789abcdef becomes
    // "bundles/shared-0123456789abcdef.zip".
    b.file = "bundles/" + name + "-" + b.sha256.substr(0, 16) + ".zip";
    if (!files::Move(tmp, files::Join(res.folder, b.file))) {
      Fail(error, "cannot write " + b.file);
      return std::nullopt;
    }
    cat.bundles.push_back(std::move(b));
  }

  std::string text = WriteCatalog(cat);
  // Check what we wrote with the reader the runtime uses (unknown dependencies, cycles...).
  std::string why;
  if (!ParseCatalog(text, &why)) {
    Fail(error, why);
    return std::nullopt;
  }
  // Hashes the same string that is written below, so catalog.hash and the manifest agree with
  // catalog.json.
  res.catalogHash = Sha256Hex(text);
  res.catalogPath = files::Join(res.folder, "catalog.json");
  res.manifestPath = files::Join(res.folder, "manifest.json");
  Manifest m;
  for (auto& b : cat.bundles) m.bundles.push_back(b.file);
  std::string rel = CatalogFolder(o.kind, o.version, o.platform) + "/catalog.json";
  // A slash is added here, so the base should come without one: "cdn" gives
  // "cdn/items/v1/Android/catalog.json".
  m.runtimePath = o.runtimeBase.empty() ? rel : o.runtimeBase + "/" + rel;
  m.hash = res.catalogHash;
  // The manifest goes last because it points to the catalog and bundles; a failed earlier write
  // stops the chain before it.
  if (!files::WriteAtomic(res.catalogPath, text) ||
      !files::WriteAtomic(files::Join(res.folder, "catalog.hash"), res.catalogHash) ||
      !files::WriteAtomic(res.manifestPath, WriteManifest(m))) {
    Fail(error, "cannot write the catalog in " + res.folder);
    return std::nullopt;
  }
  return res;
}

}  // namespace zv::content
