/*
 * Runs blocks of commands, stores typed variables, and reads and writes both as JSON. Starting a
 * block goes from ExecuteBlock through Advance to the Drive loop, which enters commands until one
 * waits, the block ends or it is stopped. A waiting command later calls Continue, which comes back
 * through Advance. The entry_ counter shared by a block and its commands tells a current call from
 * a late one. Blocks must be linked to their flowchart before they run; Awake, AddBlock and
 * ExecuteBlock see to that.
 */
#include "engine/flow/flowchart.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/serial/document.h"

namespace zv {

namespace {

// The order must match VariableType and the alternatives of Variable::Value, because positions are
// cast to the enum and back: "Float" is at 2, as is float in the variant.
constexpr std::array<std::string_view, 5> kTypeNames = {"Boolean", "Integer", "Float", "String", "Object"};
constexpr std::array<std::string_view, 3> kTriggerNames = {"none", "start", "message"};

std::string Where(const Block& b) {
  Flowchart* f = b.GetFlowchart();
  return (f ? f->ToString() : std::string("Flowchart")) + " block '" + b.name + "'";
}

}  // namespace

std::string_view VariableTypeName(VariableType t) { return kTypeNames[static_cast<size_t>(t)]; }

// ---------------------------------------------------------------- document forms

bool JsonCodec<Variable>::Read(const json::Value& v, Variable& out, ReadContext& ctx) {
  if (!v.IsObject()) return ctx.Expected("object", v);
  {
    PathScope p(ctx, "key");
    const json::Value* key = v.Find("key");
    if (!key || !key->IsString() || key->AsString().empty()) return ctx.Fail("a variable needs a key");
    out.key.assign(key->AsString());
  }
  const json::Value* type = v.Find("type");
  // The array size, 5, stands for no match. A missing or non-string type leaves it so, and find
  // gives the same 5 for an unknown name, while "Integer" gives 1.
  size_t t = kTypeNames.size();
  if (type && type->IsString()) {
    t = static_cast<size_t>(std::find(kTypeNames.begin(), kTypeNames.end(), type->AsString()) - kTypeNames.begin());
  }
  if (t == kTypeNames.size()) {
    PathScope p(ctx, "type");
    return ctx.Fail("a variable type is one of Boolean, Integer, Float, String, Object");
  }
  // An absent value is read as null, so the reader of the chosen type decides what that means.
  static const json::Value kNull;
  const json::Value* value = v.Find("value");
  if (!value) value = &kNull;
  PathScope p(ctx, "value");
  switch (static_cast<VariableType>(t)) {
    case VariableType::Boolean: {
      bool b = false;
      if (!ReadValue(*value, b, ctx)) return false;
      out.value = b;
      break;
    }
    case VariableType::Integer: {
      int i = 0;
      if (!ReadValue(*value, i, ctx)) return false;
      out.value = i;
      break;
    }
    case VariableType::Float: {
      float f = 0;
      if (!ReadValue(*value, f, ctx)) return false;
      out.value = f;
      break;
    }
    case VariableType::String: {
      std::string s;
      if (!ReadValue(*value, s, ctx)) return false;
      out.value = std::move(s);
      break;
    }
    case VariableType::Object: {
      Ref<Object> o;
      if (!ReadValue(*value, o, ctx)) return false;
      out.value = std::move(o);
      break;
    }
  }
  return true;
}

void JsonCodec<Variable>::Write(json::Writer& w, const Variable& v) {
  w.BeginObject();
  w.Key("key");
  w.String(v.key);
  w.Key("type");
  w.String(VariableTypeName(v.type()));
  w.Key("value");
  // The type name above comes from the variant's index and the value from its active alternative,
  // so the two cannot disagree.
  std::visit([&w](const auto& x) { WriteValue(w, x); }, v.value);
  w.EndObject();
}

bool JsonCodec<BlockTrigger>::Read(const json::Value& v, BlockTrigger& out, ReadContext& ctx) {
  if (!v.IsString()) return ctx.Expected("\"none\", \"start\" or \"message\"", v);
  auto it = std::find(kTriggerNames.begin(), kTriggerNames.end(), v.AsString());
  if (it == kTriggerNames.end()) {
    return ctx.Fail("unknown trigger '" + std::string(v.AsString()) + "' (none, start or message)");
  }
  // The position is the enum value: "message" is at 2, which is BlockTrigger::Message.
  out = static_cast<BlockTrigger>(it - kTriggerNames.begin());
  return true;
}

void JsonCodec<BlockTrigger>::Write(json::Writer& w, BlockTrigger t) { w.String(kTriggerNames[static_cast<size_t>(t)]); }

bool JsonCodec<std::unique_ptr<Block>>::Read(const json::Value& v, std::unique_ptr<Block>& out, ReadContext& ctx) {
  if (v.IsNull()) return ctx.Fail("a block cannot be null");
  out = std::make_unique<Block>();
  if (!ReadFields(v, *out, ctx)) return false;
  if (out->name.empty()) {
    PathScope p(ctx, "name");
    return ctx.Fail("a block needs a name");
  }
  if (out->trigger == BlockTrigger::Message && out->message.empty()) {
    PathScope p(ctx, "message");
    return ctx.Fail("a block triggered by a message needs the message name");
  }
  return true;
}

void JsonCodec<std::unique_ptr<Block>>::Write(json::Writer& w, const std::unique_ptr<Block>& b) {
  if (!b) return w.Null();
  WriteFields(w, *b);
}

// ---------------------------------------------------------------- blocks

Command* Block::ActiveCommand() const {
  // active_ is -1 between the start and the first entry, and the upper bound covers a command list
  // that was shortened while the block ran.
  if (!executing_ || active_ < 0 || active_ >= static_cast<int>(commands.size())) return nullptr;
  return commands[static_cast<size_t>(active_)].get();
}

// Renumbers the whole list. Null slots are skipped but still counted, so index_ equals the
// position in commands. f is null while a block is filled before it has a flowchart.
void Block::Link(Flowchart* f) {
  flowchart_ = f;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i]) continue;
    commands[i]->flowchart_ = f;
    commands[i]->block_ = this;
    commands[i]->index_ = static_cast<int>(i);
  }
}

void Block::Advance(int next) {
  if (!executing_) return;
  next_ = next;
  Drive();
}

// The trampoline: commands that continue at once only set next_, and this loop enters the next
// one, so a long chain runs in constant stack. Only the outermost call on a block loops.
void Block::Drive() {
  // A command that continues inside its OnEnter lands here with the loop already on the stack; the
  // next_ just set is picked up when OnEnter returns. A continue after a wait finds no loop and
  // starts one.
  if (driving_) return;
  driving_ = true;
  while (executing_ && next_ >= 0) {
    int i = next_;
    // Cleared before entering, so a command that does not continue leaves -1 and the loop ends
    // with executing_ still true: the block is waiting.
    next_ = -1;
    if (i >= static_cast<int>(commands.size())) {
      // The state is cleared before the event because ExecuteBlock refuses a block that is still
      // executing.
      executing_ = false;
      active_ = -1;
      ++entry_;
      onEnded(*this, true);  // a listener may start the block again; the loop goes on then
      continue;
    }
    active_ = i;
    Command* c = commands[static_cast<size_t>(i)].get();
    if (!c) {
      next_ = i + 1;
      continue;
    }
    // Linked here too, so commands appended to `commands` directly still find their block.
    c->flowchart_ = flowchart_;
    c->block_ = this;
    c->index_ = i;
    // Block and command now share a fresh token. In a new block the start makes it 1 and the first
    // entry 2; continuing raises the block to 3, so a second call holding 2 is ignored, and the
    // next command gets 4.
    c->entry_ = ++entry_;
    try {
      c->OnEnter();
    } catch (const std::exception& e) {
      Log::Error("Exception in " + c->TypeName() + ".OnEnter of " + Where(*this) + ": " + e.what() +
                 "; the block stops");
      // Stop also calls OnStopExecuting on the command that threw, unless it had already
      // continued.
      Stop();
    } catch (...) {
      Log::Error("Exception in " + c->TypeName() + ".OnEnter of " + Where(*this) + "; the block stops");
      Stop();
    }
  }
  driving_ = false;
}

void Block::Stop() {
  if (!executing_) return;
  Command* c = ActiveCommand();
  // False when the command has already continued, for example when its OnExit stops the block; it
  // then gets no OnStopExecuting after its OnExit.
  bool entered = c && c->entry_ == entry_;
  // Flags first, so a Continue from inside OnStopExecuting is a no-op.
  executing_ = false;
  // Also drops a continue made earlier in the same OnEnter, so the loop does not go on after the
  // stop.
  next_ = -1;
  active_ = -1;
  ++entry_;
  if (entered) {
    try {
      c->OnStopExecuting();
    } catch (const std::exception& e) {
      Log::Error("Exception in " + c->TypeName() + ".OnStopExecuting of " + Where(*this) + ": " + e.what());
    }
  }
  onEnded(*this, false);
}

// ---------------------------------------------------------------- flowchart

Flowchart::~Flowchart() = default;

Block& Flowchart::AddBlock(std::string name, BlockTrigger trigger, std::string message) {
  auto b = std::make_unique<Block>();
  b->name = std::move(name);
  b->trigger = trigger;
  b->message = std::move(message);
  b->Link(this);
  // The vector holds pointers, so the returned reference stays valid when more blocks are added.
  blocks.push_back(std::move(b));
  return *blocks.back();
}

Block* Flowchart::FindBlock(std::string_view name) const {
  for (const auto& b : blocks)
    if (b && b->name == name) return b.get();
  return nullptr;
}

bool Flowchart::HasBlock(std::string_view name) const { return FindBlock(name) != nullptr; }

bool Flowchart::ExecuteBlock(std::string_view name, int commandIndex) {
  Block* b = FindBlock(name);
  if (!b) {
    Log::Warning(ToString() + ": no block named '" + std::string(name) + "'");
    return false;
  }
  return ExecuteBlock(*b, commandIndex);
}

bool Flowchart::ExecuteBlock(Block& b, int commandIndex) {
  if (!IsActive()) {
    Log::Warning(ToString() + ": block '" + b.name + "' not started, the flowchart is inactive");
    return false;
  }
  if (b.executing_) {
    Log::Warning(Where(b) + " is already running; not started again");
    return false;
  }
  // A block put into the list directly has no flowchart yet and is adopted here; one linked to
  // another flowchart is refused.
  if (b.flowchart_ != this) {
    if (b.flowchart_) {
      Log::Warning(ToString() + ": block '" + b.name + "' belongs to " + b.flowchart_->ToString());
      return false;
    }
    b.Link(this);
  }
  // Every OnStart must have run before the first command is entered, even if this call comes
  // before Start.
  EnsureStarted();
  b.executing_ = true;
  b.active_ = -1;
  ++b.entry_;
  // Commands that continue at once run inside this call, so the block may already have ended when
  // true is returned. An index past the end, such as 5 with three commands, ends it at once with
  // onEnded true.
  b.Advance(std::max(commandIndex, 0));
  return true;
}

bool Flowchart::ExecuteIfHasBlock(std::string_view name) {
  Block* b = FindBlock(name);
  return b && ExecuteBlock(*b);
}

void Flowchart::StopBlock(std::string_view name) {
  if (Block* b = FindBlock(name)) b->Stop();
}

void Flowchart::StopBlock(Block& block) {
  if (block.flowchart_ == this) block.Stop();
}

void Flowchart::StopAllBlocks() {
  // Goes by index because Stop runs command code and listeners; if one adds a block, the vector
  // may reallocate and iterators would dangle.
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i]) blocks[i]->Stop();
}

std::vector<Block*> Flowchart::GetExecutingBlocks() const {
  std::vector<Block*> out;
  for (const auto& b : blocks)
    if (b && b->executing_) out.push_back(b.get());
  return out;
}

std::vector<Block*> Flowchart::GetExecutingBlocks(std::string_view name) const {
  std::vector<Block*> out;
  for (const auto& b : blocks)
    if (b && b->executing_ && b->name == name) out.push_back(b.get());
  return out;
}

bool Flowchart::HasExecutingBlocks() const {
  return std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return b && b->executing_; });
}

void Flowchart::SendFlowchartMessage(std::string_view message) {
  if (!IsActive()) return;
  // Matches are gathered before the first one runs, so blocks added by their commands do not get
  // this message and cannot upset the iteration.
  std::vector<Block*> hit;
  for (const auto& b : blocks)
    if (b && b->trigger == BlockTrigger::Message && b->message == message) hit.push_back(b.get());
  for (Block* b : hit) ExecuteBlock(*b);
}

void Flowchart::BroadcastFlowchartMessage(std::string_view message) {
  Engine* e = Engine::Current();
  if (!e) return;
  // Held as Ref because a block run by one flowchart may destroy another further down the list,
  // which is then skipped.
  std::vector<Ref<Flowchart>> all;
  for (Flowchart* f : e->FindObjectsOfType<Flowchart>()) all.emplace_back(f);
  for (const Ref<Flowchart>& f : all)
    if (f) f->SendFlowchartMessage(message);
}

Variable* Flowchart::FindVariable(std::string_view key) {
  for (auto& v : variables)
    if (v.key == key) return &v;
  return nullptr;
}

const Variable* Flowchart::FindVariable(std::string_view key) const {
  for (const auto& v : variables)
    if (v.key == key) return &v;
  return nullptr;
}

// An existing variable takes on the type of the new value too: an Integer set to 2.5f becomes a
// Float, and GetIntegerVariable then returns its fallback.
void Flowchart::SetVariable(std::string_view key, Variable::Value value) {
  if (Variable* v = FindVariable(key)) {
    v->value = std::move(value);
    return;
  }
  // Growing the vector may move its elements, so pointers from an earlier FindVariable must not be
  // used after this.
  variables.push_back(Variable{std::string(key), std::move(value)});
}

namespace {
template <class T>
const T* Get(const Flowchart& f, std::string_view key) {
  // Null both for a missing key and for another type; nothing is converted, so a Float 2 read as
  // an integer gives the fallback.
  const Variable* v = f.FindVariable(key);
  return v ? std::get_if<T>(&v->value) : nullptr;
}
}  // namespace

bool Flowchart::GetBooleanVariable(std::string_view key, bool fallback) const {
  const bool* b = Get<bool>(*this, key);
  return b ? *b : fallback;
}
int Flowchart::GetIntegerVariable(std::string_view key, int fallback) const {
  const int* i = Get<int>(*this, key);
  return i ? *i : fallback;
}
float Flowchart::GetFloatVariable(std::string_view key, float fallback) const {
  const float* f = Get<float>(*this, key);
  return f ? *f : fallback;
}
std::string Flowchart::GetStringVariable(std::string_view key, std::string fallback) const {
  const std::string* s = Get<std::string>(*this, key);
  return s ? *s : fallback;
}
Object* Flowchart::GetObjectVariable(std::string_view key) const {
  const Ref<Object>* o = Get<Ref<Object>>(*this, key);
  return o ? o->get() : nullptr;
}

void Flowchart::Awake() {
  // The views point into the blocks' own names, which this loop leaves unchanged.
  std::unordered_set<std::string_view> names;
  for (auto& b : blocks) {
    if (!b) continue;
    b->Link(this);
    if (!names.insert(b->name).second) {
      Log::Warning(ToString() + ": two blocks are named '" + b->name + "'; the first is the one found by name");
    }
  }
}

void Flowchart::EnsureStarted() {
  if (started_) return;
  // Set before the loop, so an OnStart that executes a block comes back here and returns instead
  // of starting everything again.
  started_ = true;
  for (auto& b : blocks) {
    if (!b) continue;
    for (auto& c : b->commands) {
      if (!c) continue;
      try {
        c->OnStart();
      } catch (const std::exception& e) {
        Log::Error("Exception in " + c->TypeName() + ".OnStart of " + Where(*b) + ": " + e.what());
      }
    }
  }
}

void Flowchart::Start() {
  EnsureStarted();
  std::vector<Block*> onStart;
  for (auto& b : blocks)
    if (b && b->trigger == BlockTrigger::Start) onStart.push_back(b.get());
  // An OnStart or an earlier block in this list may have started a later one already; checking
  // first avoids the warning from ExecuteBlock.
  for (Block* b : onStart)
    if (!b->executing_) ExecuteBlock(*b);
}

void Flowchart::OnDisable() { StopAllBlocks(); }

// Stop returns at once for an idle block, so blocks already stopped by OnDisable do not raise
// onEnded twice.
void Flowchart::OnDestroy() { StopAllBlocks(); }

}  // namespace zv
