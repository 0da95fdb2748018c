// zvpack: packs a folder of documents and assets into bundles, a catalog and its manifest.
//
//   zvpack --in content/ --out site/ [--kind items] [--version 3] [--platform Android]
//          [--runtime-base TEXT] [--catalog-id ID]
//
// Prints one JSON line describing what it wrote; exits 1 with the reason on stderr on failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/content/packer.h"
#include "engine/serial/json_writer.h"

namespace {

// The runtime replaces this token in runtimePath with the content host it talks to.
constexpr const char* kBaseUrlToken = "{AddressablesURL.baseURL}";

int Usage() {
  std::fprintf(stderr,
               "usage: zvpack --in DIR --out DIR [--kind items|bundles] [--version N] [--platform NAME]\n"
               "              [--runtime-base TEXT] [--catalog-id ID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zv::content::PackOptions o;
  o.runtimeBase = kBaseUrlToken;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--in") ok = value(o.inputDir);
    else if (a == "--out") ok = value(o.outputDir);
    else if (a == "--kind") ok = value(o.kind);
    else if (a == "--version") ok = value(o.version);
    else if (a == "--platform") ok = value(o.platform);
    else if (a == "--runtime-base") ok = value(o.runtimeBase);
    else if (a == "--catalog-id") ok = value(o.catalogId);
    else if (a == "--help" || a == "-h") return Usage();
    else ok = false;
    if (!ok) return Usage();
  }
  if (o.inputDir.empty() || o.outputDir.empty()) return Usage();

  std::string error;
  auto r = zv::content::PackFolder(o, &error);
  if (!r) {
    std::fprintf(stderr, "zvpack: %s\n", error.c_str());
    return 1;
  }
  zv::json::Writer w;
  w.BeginObject();
  w.Key("catalog");
  w.String(r->catalogPath);
  w.Key("manifest");
  w.String(r->manifestPath);
  w.Key("hash");
  w.String(r->catalogHash);
  w.Key("bundles");
  w.BeginArray();
  for (auto& b : r->catalog.bundles) {
    w.BeginObject();
    w.Key("name");
    w.String(b.name);
    w.Key("file");
    w.String(b.file);
    w.Key("size");
    w.Int(b.size);
    w.EndObject();
  }
  w.EndArray();
  w.Key("keys");
  w.Int(static_cast<int64_t>(r->catalog.keys.size()));
  w.EndObject();
  std::printf("%s\n", w.str().c_str());
  return 0;
}
