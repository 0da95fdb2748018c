#pragma once
// Turns a folder of documents and assets into bundles, a catalog and its manifest.
//
// Input: one subfolder per bundle. A bundle folder may hold bundle.json:
//   {"dependencies": ["shared"],
//    "keys": {"Modules/Story": "story.json", "Logo": {"path": "logo.png", "assetType": "Sprite"}}}
// Every file (bundle.json aside) is packed and gets the key "<bundle>/<path>"; the keys of
// bundle.json are added on top. JSON files in the document format are typed "document"; other
// files are assets whose database type is guessed from the extension unless bundle.json says.
// Output, under outputDir:
//   <kind>/v<version>/<platform>/manifest.json, catalog.json, catalog.hash
//   <kind>/v<version>/<platform>/bundles/<bundle>-<first 16 hex of sha256>.zip
#include <optional>
#include <string>

#include "engine/content/catalog.h"

namespace zv::content {

struct PackOptions {
  std::string inputDir;
  std::string outputDir;
  std::string kind = "items";
  std::string version = "1";
  std::string platform = "Android";
  // Prefix of the manifest's runtimePath; the catalog's address is this plus the folder above.
  std::string runtimeBase;
  std::string catalogId;  // defaults to kind
};

struct PackResult {
  Catalog catalog;
  std::string catalogHash;  // sha256 of catalog.json
  std::string folder;       // <outputDir>/<kind>/v<version>/<platform>
  std::string catalogPath;
  std::string manifestPath;
};

std::optional<PackResult> PackFolder(const PackOptions& options, std::string* error);

// "<kind>/v<version>/<platform>", the folder of a catalog relative to the host's root.
std::string CatalogFolder(const std::string& kind, const std::string& version, const std::string& platform);

}  // namespace zv::content
