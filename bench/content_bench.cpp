// Content downloads over loopback against the curl command line on the same files, and
// instantiation of a cached 1,000-object template.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/content/content_system.h"
#include "engine/content/document_loader.h"
#include "engine/content/packer.h"
#include "engine/content/testing/content_host.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/object.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;
using namespace zv::content;

constexpr int kBundles = 5;
constexpr size_t kBundleBytes = 10 << 20;  // 5 x 10 MB

struct Site {
  fs::path root;
  PackResult packed;
  std::unique_ptr<testing::ContentHost> host;
  std::vector<std::string> keys;

  Site() {
    root = fs::temp_directory_path() / ("zv_content_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::mt19937_64 rng(42);
    for (int b = 0; b < kBundles; ++b) {
      // Incompressible, like the textures and audio that make up most content.
      std::string bytes(kBundleBytes, '\0');
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&bytes[i], &v, 8);
      }
      std::string name = "b" + std::to_string(b);
      files::WriteAtomic((root / "in" / name / "media.png").string(), bytes);
      keys.push_back(name);
    }
    // A tree of 1,000 placed objects, ten children per node.
    std::string doc = R"({"format":"zv-document/1","objects":[{"id":1,"name":"Root","parent":null})";
    for (int i = 1; i < 1000; ++i)
      doc += ",{\"id\":" + std::to_string(i + 1) + ",\"name\":\"Node" + std::to_string(i) + "\",\"parent\":" +
             std::to_string(i < 10 ? 1 : i / 10 + 1) + ",\"transform\":{\"position\":[" + std::to_string(i) +
             ",0,0],\"scale\":[1,1,1]}}";
    doc += "]}";
    files::WriteAtomic((root / "in/tpl/template.json").string(), doc);
    PackOptions o;
    o.inputDir = (root / "in").string();
    o.outputDir = (root / "out").string();
    std::string err;
    auto r = PackFolder(o, &err);
    if (!r) {
      std::fprintf(stderr, "pack failed: %s\n", err.c_str());
      std::abort();
    }
    packed = *r;
    host = std::make_unique<testing::ContentHost>((root / "out").string());
    host->Start();
  }
  ~Site() {
    host.reset();
    fs::remove_all(root);
  }
  std::string Url(const std::string& rel) const { return host->Url(CatalogFolder("items", "1", "Android") + "/" + rel); }
  int64_t SetBytes() const {
    int64_t n = 0;
    for (auto& k : keys) n += packed.catalog.FindBundle(k)->size;
    return n;
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

template <class T>
void Pump(Engine& e, const Handle<T>& h) {
  while (!h.IsDone()) {
    if (e.mainQueue().Drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// DownloadDependencies of the whole set into an empty cache: download, SHA-256 check, unpack.
void BM_ContentDownloadSet(benchmark::State& state) {
  Site& site = TheSite();
  Engine engine;
  net::HttpClient http(engine.mainQueue());
  std::string cache = (site.root / "cache").string();
  for (auto _ : state) {
    state.PauseTiming();
    files::Delete(cache);
    auto cs = std::make_unique<ContentSystem>(engine.mainQueue(), engine.workers(), http, ContentOptions{cache});
    auto cat = cs->LoadCatalog(site.Url("catalog.json"));
    Pump(engine, cat);
    state.ResumeTiming();
    auto h = cs->DownloadDependencies(site.keys, true);
    Pump(engine, h);
    if (h.Status() != OpStatus::Succeeded) state.SkipWithError(h.ErrorText().c_str());
  }
  state.SetBytesProcessed(state.iterations() * site.SetBytes());
}
BENCHMARK(BM_ContentDownloadSet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The HTTP client alone, all files at once into files.
void BM_HttpClientDownloadSet(benchmark::State& state) {
  Site& site = TheSite();
  MainQueue q;
  net::HttpClient http(q);
  std::string dir = (site.root / "raw").string();
  for (auto _ : state) {
    int left = kBundles;
    for (int b = 0; b < kBundles; ++b) {
      net::HttpRequest r;
      r.url = site.Url(site.packed.catalog.FindBundle(site.keys[b])->file);
      r.downloadToFile = dir + "/f" + std::to_string(b);
      http.Send(r, [&](net::HttpResponse resp) {
        if (!resp.ok()) state.SkipWithError(resp.errorText.c_str());
        --left;
      });
    }
    while (left > 0)
      if (q.Drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.SetBytesProcessed(state.iterations() * site.SetBytes());
}
BENCHMARK(BM_HttpClientDownloadSet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The curl command line fetching the same files into files, in one process: one after the other
// (state.range(0) == 0) or all at once with --parallel.
void BM_CurlCliDownloadSet(benchmark::State& state) {
  Site& site = TheSite();
  std::string dir = (site.root / "cli").string();
  files::CreateFolders(dir);
  std::string cmd = state.range(0) ? "curl -s --fail --parallel --parallel-max 6" : "curl -s --fail";
  for (int b = 0; b < kBundles; ++b)
    cmd += " -o " + dir + "/f" + std::to_string(b) + " " + site.Url(site.packed.catalog.FindBundle(site.keys[b])->file);
  for (auto _ : state) {
    if (std::system((cmd + " 2>/dev/null").c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * site.SetBytes());
}
BENCHMARK(BM_CurlCliDownloadSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Instantiating a 1,000-object template whose bundle is cached: with its document compiled and
// kept while the bundle is in use (range 0), or read and compiled again each time (range 1).
void BM_InstantiateCachedTemplate(benchmark::State& state) {
  Site& site = TheSite();
  Engine engine;
  net::HttpClient http(engine.mainQueue());
  ContentSystem cs(engine.mainQueue(), engine.workers(), http, ContentOptions{(site.root / "cache_tpl").string()});
  cs.SetDocumentLoader(std::make_shared<TemplateDocumentLoader>(engine));
  Pump(engine, cs.LoadCatalog(site.Url("catalog.json")));
  auto hold = cs.DownloadDependencies({"tpl"}, false);
  Pump(engine, hold);
  if (state.range(0)) cs.Release(hold);
  auto warm = cs.Instantiate("tpl/template.json", nullptr);  // prepares the document once
  Pump(engine, warm);
  cs.Release(warm);
  engine.Frame(0);
  size_t made = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto h = cs.Instantiate("tpl/template.json", nullptr);
    Pump(engine, h);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (h.Status() != OpStatus::Succeeded) state.SkipWithError(h.ErrorText().c_str());
    made = engine.ObjectCount();
    cs.Release(h);
    engine.Frame(0);  // destroys the instance outside the timing
  }
  state.counters["objects"] = static_cast<double>(made);
}
BENCHMARK(BM_InstantiateCachedTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
