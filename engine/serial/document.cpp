/*
 * Turns JSON text into a compiled description of an object tree and builds live objects from it.
 * Compile() parses the text and runs Compiler, which checks assets, then objects and ids, then
 * bindings, and stops at the first error. Instantiate() replays the result in phases: create,
 * parent, read fields, bind events, set active flags, wake. References are kept as indices or ids,
 * so the live arrays have to follow the document's order. Templates are documents too: the asset
 * loader registered here leads back into CompileFile(), which tracks the files in progress per
 * thread.
 */
#include "engine/serial/document.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

namespace {

// Compiler::Run() compares the whole string, so a document with another version suffix is refused
// outright.
constexpr std::string_view kFormat = "zv-document/1";
// Hierarchies are walked recursively in places; a document may not nest deeper than this.
constexpr int32_t kMaxHierarchyDepth = 1000;

// euler and rotation are optional so that Compiler::Objects() can tell which was written; rotation
// wins when both are.
struct TransformRec {
  Vec3 position;
  std::optional<Vec3> euler;
  std::optional<Quat> rotation;
  Vec3 scale{1, 1, 1};
  ZV_FIELDS(position, euler, rotation, scale)
};

// The id is optional because an object that nothing refers to needs none. The parent stays raw
// JSON until the whole list is read, as it may name an object further down.
struct ObjectRec {
  std::optional<int64_t> id;
  std::string name = "Object";
  std::string tag = "Untagged";
  int layer = 0;
  bool active = true;
  json::Value parent;
  TransformRec transform;
  ZV_FIELDS(id, name, tag, layer, active, parent, transform)
};

// The "fields" member is left out on purpose: its layout depends on the component type, so
// Compiler::Objects() keeps a pointer to the JSON and Instantiate() reads it once live objects
// exist to refer to.
struct ComponentRec {
  std::optional<int64_t> id;
  std::string type;
  bool enabled = true;
  ZV_FIELDS(id, type, enabled)
};

// source and target stay raw JSON because RefId() accepts two spellings of an id; argument does
// because its type is known only after the method is found.
struct BindingRec {
  json::Value source;
  std::string event;
  json::Value target;
  std::string method;
  json::Value argument;
  ZV_FIELDS(source, event, target, method, argument)
};

// Methods every object offers to bindings.
const BindableMethod* ObjectMethod(std::string_view name) {
  // Static because compiled bindings and live event calls keep a pointer to it. The cast to Object
  // holds because Bindings() asks here only when the target is an object.
  static const BindableMethod setActive{
      "SetActive", ArgKind::Bool, [](Tracked& t, const BindArg& a) { static_cast<Object&>(t).SetActive(std::get<bool>(a)); }};
  return name == "SetActive" ? &setActive : nullptr;
}

// Documents being compiled on this thread, to refuse a template that includes itself.
thread_local std::vector<std::string> t_compiling;

}  // namespace

// Components of one object sit next to each other in `components`: if object 0 has two and object
// 1 has three, object 1 gets firstComponent 2 and componentCount 3. Because Comp::fields points
// into `root`, that tree must not be changed or replaced while the Data is in use.
struct DocumentTemplate::Data {
  struct Comp {
    const ComponentType* type = nullptr;
    bool enabled = true;
    const json::Value* fields = nullptr;  // into `root`
  };
  struct Obj {
    std::string name;
    std::string tag;
    int layer = 0;
    bool active = true;
    // Index into `objects`, or -1 for a root.
    int32_t parent = -1;
    Vec3 position;
    Quat rotation;
    Vec3 scale{1, 1, 1};
    uint32_t firstComponent = 0;
    uint32_t componentCount = 0;
  };
  struct Binding {
    uint32_t source = 0;  // component index
    const ComponentEvent* event = nullptr;
    bool targetIsObject = false;
    uint32_t target = 0;
    const BindableMethod* method = nullptr;
    BindArg arg;
    bool passEventArg = false;
  };
  struct Target {
    bool isObject;
    uint32_t index;
  };
  // Document ids to objects and components. Filled while compiling, then sorted once: lookups
  // are a direct index when the ids are dense (the usual case) and a binary search otherwise,
  // and no choice of ids makes either slow.
  class IdTable {
   public:
    struct Entry {
      int64_t id;
      Target t;
      uint32_t object;    // where the id was written, for messages
      int32_t component;  // index in the object's list, -1 for the object's own id
    };
    void Reserve(size_t n) { entries_.reserve(n); }
    void Add(const Entry& e) { entries_.push_back(e); }
    // Sorts; on a duplicate returns the later of the first pair met in document order.
    const Entry* Finish() {
      // Sorting indices instead of entries keeps document order readable from the values. Ids 7,
      // 3, 7, 3 give the order 1, 3, 0, 2; the clashes are at entries 3 and 2, and entry 2, the
      // second 7, is reported because it comes first in the document.
      std::vector<uint32_t> order(entries_.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return entries_[a].id < entries_[b].id; });
      const Entry* dup = nullptr;
      size_t dupAt = SIZE_MAX;
      for (size_t k = 1; k < order.size(); ++k) {
        if (entries_[order[k]].id == entries_[order[k - 1]].id && order[k] < dupAt) {
          dupAt = order[k];
          dup = &entries_[order[k]];
        }
      }
      if (dup) {
        dupEntry_ = *dup;
        return &dupEntry_;
      }
      std::vector<Entry> sorted;
      sorted.reserve(entries_.size());
      for (uint32_t i : order) sorted.push_back(entries_[i]);
      entries_ = std::move(sorted);
      dense_.clear();
      if (!entries_.empty()) {
        min_ = entries_.front().id;
        // Subtracting as unsigned gives the right span even between the lowest and highest
        // int64_t, where a signed subtraction would overflow.
        uint64_t span = static_cast<uint64_t>(entries_.back().id) - static_cast<uint64_t>(min_);
        // Ids 10, 11 and 15 span 5, which is below 3 * 4 + 64 = 76, so dense_ gets six slots: 0,
        // 1, -1, -1, -1, 2. The bound caps the table at four slots per id plus 64, so two ids far
        // apart cannot demand a huge allocation.
        if (span < entries_.size() * 4 + 64) {
          dense_.assign(span + 1, -1);
          for (uint32_t i = 0; i < entries_.size(); ++i) dense_[static_cast<size_t>(entries_[i].id - min_)] = static_cast<int32_t>(i);
        }
      }
      return nullptr;
    }
    // Call only after Finish() has returned null, since both branches rely on sorted entries. The
    // result points into entries_, and is null for an unknown id.
    const Target* Find(int64_t id) const {
      if (!dense_.empty()) {
        // Smaller ids are turned away first because the unsigned subtraction would wrap for them.
        // With ids 10, 11 and 15, looking up 13 reads slot 3, finds -1 and returns null, while 15
        // reads slot 5 and returns entry 2.
        if (id < min_) return nullptr;
        uint64_t at = static_cast<uint64_t>(id) - static_cast<uint64_t>(min_);
        if (at >= dense_.size() || dense_[at] < 0) return nullptr;
        return &entries_[static_cast<size_t>(dense_[at])].t;
      }
      auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                 [](const Entry& e, int64_t v) { return e.id < v; });
      return it != entries_.end() && it->id == id ? &it->t : nullptr;
    }

   private:
    std::vector<Entry> entries_;
    std::vector<int32_t> dense_;
    int64_t min_ = 0;
    Entry dupEntry_{};
  };
  std::string name;
  json::Value root;
  std::vector<Obj> objects;
  std::vector<Comp> components;
  std::vector<Binding> bindings;
  std::vector<uint32_t> roots;
  IdTable ids;
  OrderedMap<std::string, AssetHandle<Asset>> assets;
};

DocumentTemplate::DocumentTemplate(std::unique_ptr<Data> d) : d_(std::move(d)) {}
DocumentTemplate::~DocumentTemplate() = default;
const std::string& DocumentTemplate::documentName() const { return d_->name; }
size_t DocumentTemplate::objectCount() const { return d_->objects.size(); }

namespace detail {
std::string DescribeTarget(const Tracked* t) {
  if (dynamic_cast<const Object*>(t)) return "an object";
  if (auto* c = dynamic_cast<const Component*>(t)) return "a " + c->TypeName();
  return "something else";
}
}  // namespace detail

namespace {

using Data = DocumentTemplate::Data;

// Fills a Data whose `root` is already in place. The steps return false once the error is recorded
// in ctx_, and the PathScope objects on the stack supply the JSON path for it. The base directory
// is held by reference, so the caller's string has to outlive the compiler.
class Compiler {
 public:
  Compiler(Data& d, const std::string& baseDir) : d_(d), baseDir_(baseDir) {}

  // The order is fixed: Bindings() needs the id table and the component types that Objects() fills
  // in. The inner block ends the "format" scope before the other sections add their own paths.
  bool Run() {
    const json::Value& root = d_.root;
    if (!root.IsObject()) return ctx_.Expected("a document object", root);
    {
      PathScope s(ctx_, "format");
      const json::Value& f = root["format"];
      if (f.AsString() != kFormat) return ctx_.Fail("expected \"" + std::string(kFormat) + "\"");
    }
    if (!Assets(root["assets"])) return false;
    if (!Objects(root["objects"])) return false;
    return Bindings(root["bindings"]);
  }

  ReadContext& ctx() { return ctx_; }

 private:
  // Assets are loaded while compiling, so one that cannot be loaded fails the document before an
  // object has been created.
  bool Assets(const json::Value& assets) {
    if (assets.IsNull()) return true;
    PathScope s(ctx_, "assets");
    if (!assets.IsObject()) return ctx_.Expected("object", assets);
    for (const auto& m : assets.Members()) {
      PathScope key(ctx_, std::string_view(m.key));
      const json::Value& def = m.value;
      if (!def.IsObject()) return ctx_.Expected("object", def);
      AssetSource src;
      src.type = std::string(def["type"].AsString());
      if (src.type.empty()) {
        PathScope t(ctx_, "type");
        return ctx_.Expected("asset type name", def["type"]);
      }
      if (const json::Value* file = def.Find("file")) {
        PathScope f(ctx_, "file");
        if (!file->IsString()) return ctx_.Expected("string", *file);
        // An empty base directory stands for the current one.
        auto path = files::SafeJoin(baseDir_.empty() ? "." : baseDir_, file->AsString());
        if (!path) return ctx_.Fail("file must stay inside the document's folder");
        src.file = *path;
      }
      // The id is chosen in three steps: a non-empty "id", else the resolved file path, else
      // document name and key. Key "font" in a document named "menu" with neither becomes
      // "menu#font", which keeps equal keys in differently named documents apart.
      const json::Value& id = def["id"];
      if (id.IsString() && !id.AsString().empty()) {
        src.id = std::string(id.AsString());
      } else if (!src.file.empty()) {
        src.id = src.file;
      } else {
        src.id = d_.name + "#" + m.key;
      }
      // The whole definition is passed on, so a loader can read further members of its own.
      src.params = def;
      std::string error;
      AssetHandle<Asset> h = AssetDatabase::Instance().Load(src, &error);
      if (!h) return ctx_.Fail(error);
      d_.assets.insert_or_assign(m.key, std::move(h));
    }
    return true;
  }

  // Works in passes: read the objects with their components, index the ids, link the parents, then
  // measure depths. Linking has to wait because a parent may come later in the array than its
  // child.
  bool Objects(const json::Value& objects) {
    PathScope s(ctx_, "objects");
    if (!objects.IsArray()) return ctx_.Expected("array", objects);
    size_t n = objects.Size();
    d_.objects.resize(n);
    std::vector<json::Value> parents(n);
    size_t componentTotal = 0;
    for (const auto& o : objects.Items()) componentTotal += o["components"].Size();
    d_.components.reserve(componentTotal);
    d_.ids.Reserve(n + componentTotal);

    for (size_t i = 0; i < n; ++i) {
      PathScope at(ctx_, i);
      const json::Value& ov = objects[i];
      if (!ov.IsObject()) return ctx_.Expected("object", ov);
      ObjectRec rec;
      if (!ReadValue(ov, rec, ctx_)) return false;
      Data::Obj& obj = d_.objects[i];
      if (rec.id) d_.ids.Add({*rec.id, {true, static_cast<uint32_t>(i)}, static_cast<uint32_t>(i), -1});
      if (rec.layer < 0 || rec.layer > 31) {
        PathScope l(ctx_, "layer");
        return ctx_.Fail("layer " + std::to_string(rec.layer) + " is not in 0..31");
      }
      obj.name = std::move(rec.name);
      obj.tag = std::move(rec.tag);
      obj.layer = rec.layer;
      obj.active = rec.active;
      obj.position = rec.transform.position;
      // An explicit quaternion is normalised and takes precedence over Euler angles; with neither,
      // the object is unrotated.
      obj.rotation = rec.transform.rotation ? rec.transform.rotation->Normalized()
                     : rec.transform.euler  ? Quat::Euler(*rec.transform.euler)
                                            : Quat::Identity();
      obj.scale = rec.transform.scale;
      parents[i] = std::move(rec.parent);

      const json::Value& comps = ov["components"];
      // Set before the early `continue`, so an object without components still has a valid start
      // and a count of 0.
      obj.firstComponent = static_cast<uint32_t>(d_.components.size());
      if (comps.IsNull()) continue;
      PathScope cs(ctx_, "components");
      if (!comps.IsArray()) return ctx_.Expected("array", comps);
      for (size_t j = 0; j < comps.Size(); ++j) {
        PathScope cat(ctx_, j);
        const json::Value& cv = comps[j];
        if (!cv.IsObject()) return ctx_.Expected("object", cv);
        ComponentRec crec;
        if (!ReadValue(cv, crec, ctx_)) return false;
        Data::Comp c;
        c.type = FindType(crec.type);
        if (!c.type) {
          PathScope t(ctx_, "type");
          return ctx_.Fail(crec.type.empty() ? "component without a type"
                                             : "unknown component type '" + crec.type + "'");
        }
        c.enabled = crec.enabled;
        // A null "fields" counts as absent, and Instantiate() then skips reading for this
        // component.
        if (const json::Value* f = cv.Find("fields"); f && !f->IsNull()) {
          PathScope fs(ctx_, "fields");
          if (!f->IsObject()) return ctx_.Expected("object", *f);
          c.fields = f;
        }
        if (crec.id) {
          // The current size of `components` is the slot this component is about to take, so the
          // id has to be added before the push_back. The position j within the object is kept just
          // for the error path.
          d_.ids.Add({*crec.id, {false, static_cast<uint32_t>(d_.components.size())}, static_cast<uint32_t>(i),
                      static_cast<int32_t>(j)});
        }
        d_.components.push_back(c);
        ++obj.componentCount;
      }
    }

    // Finish() also sorts the table, so it has to come before the first Find() in the parent pass
    // below.
    if (const Data::IdTable::Entry* dup = d_.ids.Finish()) {
      PathScope at(ctx_, dup->object);
      if (dup->component >= 0) {
        PathScope cs(ctx_, "components");
        PathScope cat(ctx_, static_cast<size_t>(dup->component));
        PathScope id(ctx_, "id");
        return ctx_.Fail("duplicate id " + std::to_string(dup->id));
      }
      PathScope id(ctx_, "id");
      return ctx_.Fail("duplicate id " + std::to_string(dup->id));
    }

    // Parents, once every id is known.
    for (size_t i = 0; i < n; ++i) {
      // Roots are collected in document order, which is also the order Instantiate() returns and
      // wakes them in.
      if (parents[i].IsNull()) {
        d_.roots.push_back(static_cast<uint32_t>(i));
        continue;
      }
      PathScope at(ctx_, i);
      PathScope p(ctx_, "parent");
      int64_t id;
      if (!RefId(parents[i], id)) return false;
      const Data::Target* t = d_.ids.Find(id);
      if (!t || !t->isObject) {
        return ctx_.Fail(!t ? "dangling reference: no object with id " + std::to_string(id)
                            : "parent " + std::to_string(id) + " is a component, not an object");
      }
      d_.objects[i].parent = static_cast<int32_t>(t->index);
    }
    // Depths in one pass, refusing loops and trees deeper than the engine walks comfortably.
    std::vector<int32_t> depth(n, -1);  // -1 not known yet, -2 on the chain being walked
    std::vector<size_t> chain;
    // Each walk climbs until it meets a root or a known depth, then numbers its chain on the way
    // back. If object 0 has parent 2, and 2 has parent 1, a root, the chain is 0, 2, 1 and the
    // depths become 1: 0, 2: 1, 0: 2. Later walks stop at those values, so the work stays linear
    // in the number of objects.
    for (size_t i = 0; i < n; ++i) {
      chain.clear();
      size_t at = i;
      int32_t base = 0;
      for (;;) {
        if (depth[at] >= 0) {
          base = depth[at];
          break;
        }
        // Finished chains hold depths of 0 or more, so -2 can only come from the current walk. An
        // object that is its own parent is caught here on the second step.
        if (depth[at] == -2) {
          PathScope obj(ctx_, i);
          PathScope pp(ctx_, "parent");
          return ctx_.Fail("the parent chain has a loop");
        }
        depth[at] = -2;
        chain.push_back(at);
        int32_t p = d_.objects[at].parent;
        if (p < 0) {
          // One below the root's depth, because the loop below increments before it stores.
          base = -1;
          break;
        }
        at = static_cast<size_t>(p);
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        depth[*it] = ++base;
        // Roots have depth 0, so depths 0 to 999 pass and the 1001st level is refused.
        if (base >= kMaxHierarchyDepth) {
          PathScope obj(ctx_, *it);
          return ctx_.Fail("nested deeper than " + std::to_string(kMaxHierarchyDepth) + " levels");
        }
      }
    }
    return true;
  }

  // Resolves names to pointers and indices once, so instantiating needs no name lookup for events
  // or methods. A bad id, event, method or argument fails the whole document here.
  bool Bindings(const json::Value& bindings) {
    if (bindings.IsNull()) return true;
    PathScope s(ctx_, "bindings");
    if (!bindings.IsArray()) return ctx_.Expected("array", bindings);
    d_.bindings.reserve(bindings.Size());
    for (size_t i = 0; i < bindings.Size(); ++i) {
      PathScope at(ctx_, i);
      if (!bindings[i].IsObject()) return ctx_.Expected("object", bindings[i]);
      BindingRec rec;
      if (!ReadValue(bindings[i], rec, ctx_)) return false;
      Data::Binding b;

      Data::Target source{};
      if (!Target(rec.source, "source", source)) return false;
      if (source.isObject) {
        PathScope p(ctx_, "source");
        return ctx_.Fail("the source of an event is a component, not an object");
      }
      const ComponentType* sourceType = d_.components[source.index].type;
      b.source = source.index;
      b.event = sourceType->FindEvent(rec.event);
      if (!b.event) {
        PathScope p(ctx_, "event");
        return ctx_.Fail(sourceType->name + " has no event '" + rec.event + "'");
      }

      Data::Target target{};
      if (!Target(rec.target, "target", target)) return false;
      b.targetIsObject = target.isObject;
      b.target = target.index;
      // Objects offer the fixed set in ObjectMethod(); components offer what their type registered
      // as bindable.
      b.method = target.isObject ? ObjectMethod(rec.method) : d_.components[target.index].type->FindMethod(rec.method);
      if (!b.method) {
        PathScope p(ctx_, "method");
        std::string owner = target.isObject ? "an object" : d_.components[target.index].type->name;
        return ctx_.Fail(owner + " has no bindable method '" + rec.method + "'");
      }
      if (!Argument(rec.argument, *b.method, b.event->passedArg, b)) return false;
      d_.bindings.push_back(std::move(b));
    }
    return true;
  }

  // Settles where the method's argument comes from: a constant stored in b.arg, or the value the
  // event passes when it fires.
  bool Argument(const json::Value& a, const BindableMethod& m, ArgKind passed, Data::Binding& b) {
    PathScope p(ctx_, "argument");
    if (a.IsNull()) {
      if (m.arg == ArgKind::None) return true;
      // With no argument written, matching kinds forward the event's value: an event passing a
      // float can drive a method taking a float, while one passing nothing fails below. Methods
      // without an argument have already returned, so passEventArg is not set for them.
      if (m.arg == passed) {
        b.passEventArg = true;
        return true;
      }
      return ctx_.Fail(m.name + " takes a " + std::string(ArgKindName(m.arg)) + " argument");
    }
    switch (m.arg) {
      case ArgKind::None: return ctx_.Fail(m.name + " takes no argument");
      case ArgKind::Bool:
        if (!a.IsBool()) return ctx_.Expected("bool", a);
        b.arg = a.AsBool();
        return true;
      case ArgKind::Int: {
        int v = 0;
        if (!ReadValue(a, v, ctx_)) return false;
        b.arg = v;
        return true;
      }
      case ArgKind::Float: {
        float v = 0;
        if (!ReadValue(a, v, ctx_)) return false;
        b.arg = v;
        return true;
      }
      case ArgKind::String:
        if (!a.IsString()) return ctx_.Expected("string", a);
        b.arg = std::string(a.AsString());
        return true;
    }
    return false;
  }

  // Documents use a handful of types many times: remembered here, away from the registry's lock.
  const ComponentType* FindType(const std::string& name) {
    for (const auto& [n, t] : types_) {
      if (n == name) return t;
    }
    const ComponentType* t = ComponentRegistry::Global().Find(name);
    // The key views the name inside the registry's entry, not the `name` parameter, whose string
    // goes away with the caller's record.
    if (t) types_.emplace_back(t->name, t);
    return t;
  }

  // Accepts a bare integer or an object such as {"$ref": 12}; both give id 12.
  bool RefId(const json::Value& v, int64_t& id) {
    const json::Value* ref = v.IsObject() ? v.Find("$ref") : &v;
    if (!ref || !ref->IsInt()) return ctx_.Expected("id or {\"$ref\": id}", v);
    id = ref->AsInt();
    return true;
  }

  bool Target(const json::Value& v, std::string_view member, Data::Target& out) {
    PathScope p(ctx_, member);
    int64_t id;
    if (!RefId(v, id)) return false;
    const Data::Target* t = d_.ids.Find(id);
    if (!t) return ctx_.Fail("dangling reference: no object or component with id " + std::to_string(id));
    out = *t;
    return true;
  }

  Data& d_;
  const std::string& baseDir_;
  ReadContext ctx_;
  std::vector<std::pair<std::string_view, const ComponentType*>> types_;
};

// Lets field reading turn document ids and asset keys into the live things of one instance. It
// holds references to Instantiate()'s local vectors, so it must not outlive that call.
class InstanceScope final : public DocumentScope {
 public:
  InstanceScope(const Data& d, const std::vector<Object*>& objs, const std::vector<Component*>& comps)
      : d_(d), objs_(objs), comps_(comps) {}

  Tracked* ResolveRef(int64_t id) const override {
    const Data::Target* t = d_.ids.Find(id);
    if (!t) return nullptr;
    return t->isObject ? static_cast<Tracked*>(objs_[t->index]) : static_cast<Tracked*>(comps_[t->index]);
  }

  AssetHandle<Asset> ResolveAsset(std::string_view key, std::string* error) override {
    auto it = d_.assets.find(key);
    if (it != d_.assets.end()) return it->second;
    // The document's own assets come first, so a key defined there hides a database asset found
    // under the same key.
    if (AssetHandle<Asset> global = AssetDatabase::Instance().Find(key)) return global;
    if (error) *error = "no asset '" + std::string(key) + "' in the document's assets";
    return {};
  }

 private:
  const Data& d_;
  const std::vector<Object*>& objs_;
  const std::vector<Component*>& comps_;
};

void Rollback(Engine& engine, const std::vector<Object*>& objs) {
  // Handles first: destroying a parent frees its children, which may come later in the list.
  std::vector<Ref<Object>> refs(objs.begin(), objs.end());
  // Goes from the newest object to the oldest and skips those whose Ref has already become null.
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    if (Object* o = it->get()) engine.DestroyImmediate(o);
  }
}

}  // namespace

namespace {

// Returns null on failure with the document's name in front of the message; `error` may be null.
// The Data is on the heap, so the pointers into its root survive moving the unique_ptr.
std::unique_ptr<Data> Compile(std::string_view text, const std::string& name, const std::string& baseDir,
                              std::string* error) {
  auto d = std::make_unique<Data>();
  d->name = name;
  json::ParseResult parsed = json::Parse(text);
  if (!parsed.ok) {
    if (error) *error = name + ": " + parsed.error;
    return nullptr;
  }
  // Moved before compiling: the compiled form points into it.
  d->root = std::move(parsed.value);
  Compiler c(*d, baseDir);
  if (!c.Run()) {
    if (error) *error = name + ": " + c.ctx().error();
    return nullptr;
  }
  return d;
}

// Refuses a file that is already being compiled further up on this thread. If a.json includes
// b.json and that includes a.json, the stack holds both when a.json is asked for again, and the
// load fails instead of recursing without end.
std::unique_ptr<Data> CompileFile(const std::string& file, std::string* error) {
  std::string name = files::FileName(file);
  for (const std::string& f : t_compiling) {
    if (f == file) {
      if (error) *error = name + ": the document includes itself as a template";
      return nullptr;
    }
  }
  auto text = files::ReadText(file);
  if (!text) {
    if (error) *error = name + ": cannot read " + file;
    return nullptr;
  }
  t_compiling.push_back(file);
  // The file's own folder becomes the base directory, so asset files are looked up relative to the
  // document that names them.
  std::unique_ptr<Data> d = Compile(*text, name, files::Parent(file), error);
  t_compiling.pop_back();
  return d;
}

}  // namespace

AssetHandle<DocumentTemplate> CompileDocument(std::string_view text, const std::string& name,
                                              const std::string& baseDir, std::string* error) {
  std::unique_ptr<Data> d = Compile(text, name, baseDir, error);
  if (!d) return {};
  return AssetHandle<DocumentTemplate>(new DocumentTemplate(std::move(d)));
}

void RegisterTemplateAssets() {
  AssetDatabase& db = AssetDatabase::Instance();
  // Makes repeated calls harmless, which LoadTemplate() and InstallDocuments() both rely on.
  if (db.HasLoader("Template")) return;
  db.RegisterLoader("Template", [](const AssetSource& src, std::string* error) -> std::unique_ptr<Asset> {
    if (src.file.empty()) {
      if (error) *error = "template asset '" + src.id + "' has no file";
      return nullptr;
    }
    std::unique_ptr<Data> d = CompileFile(src.file, error);
    if (!d) return nullptr;
    return std::make_unique<DocumentTemplate>(std::move(d));
  });
}

AssetHandle<DocumentTemplate> LoadTemplate(const std::string& file, std::string* error) {
  // Registering on demand lets this work without an earlier InstallDocuments().
  RegisterTemplateAssets();
  AssetSource src;
  src.id = file;
  src.type = "Template";
  src.file = file;
  return AssetDatabase::Instance().Load<DocumentTemplate>(src, error);
}

// Builds one instance and leaves the template unchanged, so it can be used again. The waking comes
// last, once parents, fields and event calls are in place; a constructor or field error before
// that destroys the objects made so far and returns only the error.
DocumentResult Instantiate(Engine& engine, const DocumentTemplate& t, const InstantiateOptions& options) {
  const Data& d = t.data();
  DocumentResult result;
  std::vector<Object*> objs;
  objs.reserve(d.objects.size());
  std::vector<Component*> comps(d.components.size(), nullptr);
  const ComponentRegistry& registry = ComponentRegistry::Global();

  // Component constructors are system code: a throw gives up the whole instance.
  try {
    // Objects and components land at the same indices as in the template, which is what lets
    // parents, references and bindings below use plain indexing.
    for (const Data::Obj& o : d.objects) {
      Object* obj = engine.CreateObject(o.name);
      objs.push_back(obj);
      if (o.tag != "Untagged") obj->SetTag(o.tag);
      obj->SetLayer(o.layer);
      Transform& tr = obj->transform();
      tr.SetLocalPosition(o.position);
      tr.SetLocalRotation(o.rotation);
      tr.SetLocalScale(o.scale);
      for (uint32_t k = 0; k < o.componentCount; ++k) {
        const Data::Comp& dc = d.components[o.firstComponent + k];
        std::unique_ptr<Component> c = registry.Create(*dc.type);
        // Disabled before attaching, so the component is already off when the tree wakes.
        if (!dc.enabled) c->SetEnabled(false);
        comps[o.firstComponent + k] = obj->AttachUnawake(std::move(c));
      }
    }
  } catch (const std::exception& e) {
    Rollback(engine, objs);
    // An object enters objs before its components are built, so the last entry is the one whose
    // constructor threw.
    result.error = d.name + ": objects[" + std::to_string(objs.size() ? objs.size() - 1 : 0) +
                   "]: a component constructor threw: " + e.what();
    return result;
  }

  for (size_t i = 0; i < d.objects.size(); ++i) {
    if (d.objects[i].parent >= 0) {
      // False keeps the local position, rotation and scale set above, which the document gives
      // relative to the parent.
      objs[i]->transform().SetParent(&objs[static_cast<size_t>(d.objects[i].parent)]->transform(), false);
    }
  }
  for (uint32_t r : d.roots) {
    Transform& tr = objs[r]->transform();
    // Parenting goes first so that the position and rotation from the options have the last word.
    // They are applied to each root, so a template with several roots gets them all at the same
    // place.
    if (options.parent) tr.SetParent(options.parent, options.worldPositionStays);
    if (options.position) tr.SetPosition(*options.position);
    if (options.rotation) tr.SetRotation(*options.rotation);
  }

  InstanceScope scope(d, objs, comps);
  ReadContext ctx;
  ctx.scope = &scope;
  // A separate pass, because a field may refer to an object or component that comes later in the
  // document.
  for (size_t i = 0; i < d.objects.size(); ++i) {
    const Data::Obj& o = d.objects[i];
    for (uint32_t k = 0; k < o.componentCount; ++k) {
      const Data::Comp& dc = d.components[o.firstComponent + k];
      if (!dc.fields || !dc.type->readFields) continue;
      ctx.PushKey("objects");
      ctx.PushIndex(i);
      ctx.PushKey("components");
      ctx.PushIndex(k);
      ctx.PushKey("fields");
      bool ok;
      try {
        ok = dc.type->readFields(*dc.fields, *comps[o.firstComponent + k], ctx);
      } catch (const std::exception& e) {
        ok = ctx.Fail(std::string("reading threw: ") + e.what());
      }
      // Undoes the five pushes above; a different count would leave wrong paths in messages for
      // later components.
      for (int p = 0; p < 5; ++p) ctx.Pop();
      if (!ok) {
        Rollback(engine, objs);
        result.error = d.name + ": " + ctx.error();
        return result;
      }
    }
  }

  for (const Data::Binding& b : d.bindings) {
    // The method pointer leads to a registry entry or to the static SetActive, not into the
    // template, and the argument is copied, so the call still works after the template is freed.
    PersistentEventBase* ev = b.event->get(*comps[b.source]);
    Tracked* target = b.targetIsObject ? static_cast<Tracked*>(objs[b.target]) : static_cast<Tracked*>(comps[b.target]);
    ev->AddPersistentCall({Ref<Tracked>(target), b.method, b.arg, b.passEventArg});
  }

  // Inactive flags are set ahead of WakeTree(), so it meets the tree in its authored state.
  for (size_t i = 0; i < d.objects.size(); ++i) {
    if (!d.objects[i].active) objs[i]->SetActive(false);
  }
  result.roots.reserve(d.roots.size());
  for (uint32_t r : d.roots) result.roots.push_back(objs[r]);
  for (Object* r : result.roots) engine.WakeTree(r);
  result.ok = true;
  return result;
}

namespace {

// A loaded document's compiled form is freed on a worker: it is pure data by now, and freeing a
// large parse tree is work the frame need not wait for.
DocumentResult InstantiateOnce(Engine& engine, std::unique_ptr<Data> d) {
  // Instantiate() leaves no pointers into the Data behind in its bindings or result, which is why
  // the template can be released straight afterwards, whether or not the instance succeeded.
  auto t = std::make_shared<DocumentTemplate>(std::move(d));
  DocumentResult r = Instantiate(engine, *t);
  engine.workers().Submit([t = std::move(t)]() mutable { t.reset(); });
  return r;
}

}  // namespace

// A compile error comes back in result.error, before the engine has been touched by Instantiate().
DocumentResult LoadDocumentText(Engine& engine, std::string_view text, const std::string& name,
                                const std::string& baseDir) {
  DocumentResult result;
  std::unique_ptr<Data> d = Compile(text, name, baseDir, &result.error);
  if (!d) return result;
  return InstantiateOnce(engine, std::move(d));
}

DocumentResult LoadDocument(Engine& engine, const std::string& file) {
  DocumentResult result;
  std::unique_ptr<Data> d = CompileFile(file, &result.error);
  if (!d) return result;
  return InstantiateOnce(engine, std::move(d));
}

void InstallDocuments(Engine& engine) {
  RegisterTemplateAssets();
  AssetDatabase::Instance().AttachTo(engine);
  // The scene argument is ignored: objects are created through the engine. The lambda keeps a
  // reference to the engine, which therefore has to outlive the loader.
  engine.scenes().SetLoader([&engine](Scene&, const std::string& file, std::string* error) {
    DocumentResult r = LoadDocument(engine, file);
    if (!r.ok && error) *error = r.error;
    return r.ok;
  });
}

}  // namespace zv
