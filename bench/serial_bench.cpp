// JSON records and documents: parse, read into records, write.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/serial/json.h"
#include "engine/serial/reflect.h"
#if ZV_SERIAL_DOCUMENTS
#include "engine/core/engine.h"
#include "engine/serial/document.h"
#endif

namespace {

// The names given to ZV_FIELDS match the keys that Notification4K writes for each module, so
// renaming a member means changing that text too.
struct AssetBundleParams {
  std::string name;
  std::string url;
  int version = 0;
  std::string hash;
  bool cached = false;
  ZV_FIELDS(name, url, version, hash, cached)
};

// Covers the different shapes a reader has to handle: plain values, a list of nested records, a
// string map that keeps its order, and a free-form JSON value.
struct ActivityLoadParams {
  std::string sceneName;
  bool isFavorited = false;
  std::vector<AssetBundleParams> modules;
  zv::OrderedMap<std::string, std::string> parameters;
  zv::json::Value extra;
  ZV_FIELDS(sceneName, isFavorited, modules, parameters, extra)
};

// The outermost record; its two fields match the top-level keys of the notification text.
struct Notification {
  std::string action;
  ActivityLoadParams data;
  ZV_FIELDS(action, data)
};

// A start notification of about 4 KB, the size the host sends with a module list.
std::string Notification4K() {
  std::string s = R"({"action":"StartActivity","data":{"sceneName":"ColorPop","isFavorited":true,"modules":[)";
  for (int i = 0; i < 20; ++i) {
    if (i) s += ',';
    s += R"({"name":"module_)" + std::to_string(i) + R"(","url":"https://content.example.test/bundles/)" +
         std::to_string(i) + R"(/android/bundle.bin","version":)" + std::to_string(100 + i) +
         R"(,"hash":"0f3a9c2b7d4e5f60718293a4b5c6d7e8f9","cached":false})";
  }
  s += R"(],"parameters":{"locale":"en-US","childAge":"6","theme":"spring"},)";
  // This object has no record type of its own. It mixes a string, an array and a number, and is
  // read into the json::Value field.
  s += R"("extra":{"session":"a1b2c3d4","flags":[true,false,true],"volume":0.8}}})";
  return s;
}

// A scene-like document: objects in a ten-wide tree, each with a transform, a sprite-like and a
// tile-like component with authored fields and a reference. About 330 bytes an object.
std::string DocumentText(size_t minBytes, size_t maxObjects = SIZE_MAX) {
  // Stops at whichever limit is reached first. The size is tested before an object is added, so
  // the text can run past minBytes by part of one object and the closing brackets. Passing
  // SIZE_MAX for minBytes leaves the object count in charge.
  std::string s = R"({"format":"zv-document/1","objects":[)";
  for (size_t i = 0; s.size() < minBytes && i < maxObjects; ++i) {
    if (i) s += ',';
    // Each object takes three consecutive ids, for itself and its two components, so none repeat:
    // i = 2 uses 7, 8 and 9.
    size_t obj = 3 * i + 1;
    // Object i hangs under object (i - 1) / 10. Objects 1 to 10 get parent id 1, and object 11
    // gets id 4. Only object 0 is a root, and a parent always comes before its children.
    std::string parent = i ? std::to_string(3 * ((i - 1) / 10) + 1) : "null";
    s += R"({"id":)" + std::to_string(obj) + R"(,"name":"Object )" + std::to_string(i) +
         R"(","tag":"Untagged","layer":5,"active":true,"parent":)" + parent +
         R"(,"transform":{"position":[1.5,-2.25,0],"euler":[0,0,90],"scale":[1,1,1]},"components":[)";
    s += R"({"id":)" + std::to_string(obj + 1) +
         R"(,"type":"Bench.Sprite","fields":{"color":[1,0.5,0.25,1],"order":3,"flipX":false}},)";
    s += R"({"id":)" + std::to_string(obj + 2) +
         R"(,"type":"Bench.Tile","fields":{"speed":2.5,"label":"tile \u00e9","target":{"$ref":)" +
         std::to_string(obj) + R"(}}}]})";
  }
  s += "]}";
  return s;
}

#if ZV_SERIAL_DOCUMENTS
// The members match the fields written for Bench.Sprite in DocumentText.
struct SpriteLike : zv::Component {
  zv::Color color;
  int order = 0;
  bool flipX = false;
  ZV_FIELDS(color, order, flipX)
};

// The target member takes the $ref entry, so loading this type includes resolving a reference.
struct TileLike : zv::Component {
  float speed = 1;
  std::string label;
  zv::Ref<zv::Object> target;
  ZV_FIELDS(speed, label, target)
};

// The registry is global and two benchmarks call this, so the flag limits registration to once per
// process.
void RegisterBenchTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  zv::ComponentRegistry::Global().Register<SpriteLike>("Bench.Sprite");
  zv::ComponentRegistry::Global().Register<TileLike>("Bench.Tile");
}
#endif

// At least 1,048,576 bytes, which is roughly 3,200 objects at the size given above.
std::string Document1M() { return DocumentText(1 << 20); }

void BM_ParseNotification4K(benchmark::State& state) {
  std::string text = Notification4K();
  for (auto _ : state) {
    // The result goes out of scope within the iteration, so freeing the parse tree is part of the
    // time.
    auto r = zv::json::Parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNotification4K);

void BM_ReadNotification4KIntoRecord(benchmark::State& state) {
  std::string text = Notification4K();
  for (auto _ : state) {
    // A fresh record on each pass counts construction and destruction and stops one pass from
    // reusing the strings of the last.
    Notification n;
    std::string error;
    bool ok = zv::ReadRecord(text, n, &error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNotification4KIntoRecord);

void BM_WriteNotification4K(benchmark::State& state) {
  Notification n;
  // The record is filled once outside the loop, so only writing is timed.
  zv::ReadRecord(Notification4K(), n);
  for (auto _ : state) {
    std::string s = zv::WriteRecord(n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_WriteNotification4K);

// Parsing alone on the same text as the load benchmark; the difference between the two is roughly
// the cost of building objects.
void BM_ParseDocument1M(benchmark::State& state) {
  std::string text = Document1M();
  for (auto _ : state) {
    auto r = zv::json::Parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument1M)->Unit(benchmark::kMillisecond);

#if ZV_SERIAL_DOCUMENTS
void BM_LoadDocument1MIntoObjects(benchmark::State& state) {
  RegisterBenchTypes();
  zv::Engine engine;
  std::string text = Document1M();
  size_t objects = 0;
  for (auto _ : state) {
    zv::DocumentResult r = zv::LoadDocumentText(engine, text, "bench.json");
    state.PauseTiming();
    if (!r.ok) state.SkipWithError(r.error.c_str());
    // Counted before the teardown below, while the loaded objects still exist.
    objects = engine.ObjectCount();
    // Destroying the roots keeps objects from piling up across iterations, which would make later
    // loads run in an ever fuller engine.
    for (zv::Object* root : r.roots) engine.DestroyImmediate(root);
    engine.workers().WaitIdle();  // the parse tree is freed on a worker: not part of the next load
    engine.Frame(1.0 / 60);       // lets the engine settle its lists, as frames between loads do
    state.ResumeTiming();
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadDocument1MIntoObjects)->Unit(benchmark::kMillisecond);

void BM_InstantiateTemplate1000Objects(benchmark::State& state) {
  RegisterBenchTypes();
  zv::Engine engine;
  std::string error;
  // Compiled once before the loop, so the timed part is instantiation only. The size limit is out
  // of reach, so the text stops at exactly 1,000 objects.
  auto t = zv::CompileDocument(DocumentText(SIZE_MAX, 1000), "template.json", "", &error);
  if (!t) {
    state.SkipWithError(error.c_str());
    return;
  }
  zv::Object* parent = engine.CreateObject("Parent");
  zv::InstantiateOptions options;
  // The parent outlives every iteration, since only the roots returned by Instantiate are
  // destroyed.
  options.parent = &parent->transform();
  for (auto _ : state) {
    zv::DocumentResult r = zv::Instantiate(engine, *t, options);
    state.PauseTiming();
    if (!r.ok) state.SkipWithError(r.error.c_str());
    for (zv::Object* root : r.roots) engine.DestroyImmediate(root);
    engine.Frame(1.0 / 60);
    state.ResumeTiming();
  }
  state.counters["objects"] = static_cast<double>(t->objectCount());
}
BENCHMARK(BM_InstantiateTemplate1000Objects)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
