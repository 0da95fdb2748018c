/*
 * Carries the flow from a command to its block, and turns registered command types into objects
 * and document text. Continuing compares the command's entry token with the block's, uses the
 * token up, calls OnExit and passes the next index to Block::Advance. The registry is one
 * process-wide object holding types by name and by C++ type: reading a document looks a command up
 * by name, writing looks it up by type.
 */
#include "engine/flow/command.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/ref.h"
#include "engine/flow/flowchart.h"

namespace zv {

namespace {

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended; a
// reference would dangle once WaitThen returned.
Routine WaitRoutine(double seconds, std::function<void()> fn) {
  co_await Seconds(seconds);
  fn();
}

const std::string kUnregistered = "Command";

}  // namespace

const std::string& Command::TypeName() const {
  if (typeName_) return *typeName_;
  if (const CommandType* t = CommandRegistry::Global().Find(typeid(*this))) return t->name;
  return kUnregistered;
}

// The index alone is not enough: when a block jumps back to the same command, active_ matches
// again, but the token has grown since the earlier entry.
bool Command::IsEntered() const {
  return block_ && block_->executing_ && block_->active_ == index_ && block_->entry_ == entry_;
}

std::function<void()> Command::Continuation() {
  return [this, f = Ref<Flowchart>(flowchart_), entry = entry_] {
    // The flowchart is tested first because its blocks own this command, so entry_ may be read
    // only while it exists.
    if (f && entry_ == entry) Continue();
  };
}

void Command::Continue() { ContinueAt(index_ + 1); }

void Command::ContinueAt(int index) {
  Block* b = block_;
  if (!IsEntered()) return;
  ++b->entry_;  // this entry is used up: a second Continue is a no-op
  try {
    OnExit();
  } catch (const std::exception& e) {
    Log::Error("Exception in " + TypeName() + ".OnExit of block '" + b->name + "': " + e.what());
  }
  // Reached even when OnExit threw. A negative index becomes 0, because Drive takes a negative
  // next_ as nothing to enter and the block would stand still.
  b->Advance(std::max(index, 0));
}

RoutineHandle Command::WaitThen(double seconds, std::function<void()> fn) {
  if (!flowchart_ || !flowchart_->IsActive()) {
    Log::Warning(TypeName() + ": cannot wait, its flowchart is inactive");
    return {};
  }
  return flowchart_->StartRoutine(WaitRoutine(seconds, std::move(fn)));
}

// ---------------------------------------------------------------- registry

CommandRegistry& CommandRegistry::Global() {
  static CommandRegistry r;
  return r;
}

CommandType& CommandRegistry::Entry(std::string name, std::type_index type) {
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  if (it == byName_.end()) {
    auto t = std::make_unique<CommandType>();
    t->name = name;
    it = byName_.emplace(std::move(name), std::move(t)).first;
  }
  // A repeated name refills the same CommandType object, so pointers handed out earlier stay
  // valid.
  it->second->type = type;
  byType_[type] = it->second.get();
  return *it->second;
}

const CommandType* CommandRegistry::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.get();
}

const CommandType* CommandRegistry::Find(std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

std::unique_ptr<Command> CommandRegistry::Create(std::string_view name) const {
  const CommandType* t = Find(name);
  return t ? Create(*t) : nullptr;
}

std::unique_ptr<Command> CommandRegistry::Create(const CommandType& type) const {
  std::unique_ptr<Command> c = type.create();
  // Keeps the name the command was created under, so TypeName needs no lookup by type.
  c->typeName_ = &type.name;
  return c;
}

// ---------------------------------------------------------------- document form

bool JsonCodec<std::unique_ptr<Command>>::Read(const json::Value& v, std::unique_ptr<Command>& out,
                                               ReadContext& ctx) {
  if (v.IsNull()) return ctx.Fail("a command cannot be null");
  if (!v.IsObject()) return ctx.Expected("object", v);
  const json::Value* type = v.Find("type");
  if (!type || !type->IsString()) {
    PathScope p(ctx, "type");
    return ctx.Fail("a command needs a type name");
  }
  const CommandType* t = CommandRegistry::Global().Find(type->AsString());
  if (!t) {
    PathScope p(ctx, "type");
    return ctx.Fail("unknown command type '" + std::string(type->AsString()) + "'");
  }
  out = CommandRegistry::Global().Create(*t);
  const json::Value* fields = v.Find("fields");
  // Missing or null fields leave the command with its member defaults.
  if (fields && !fields->IsNull() && t->readFields) {
    PathScope p(ctx, "fields");
    if (!t->readFields(*fields, *out, ctx)) return false;
  }
  return true;
}

void JsonCodec<std::unique_ptr<Command>>::Write(json::Writer& w, const std::unique_ptr<Command>& c) {
  if (!c) return w.Null();
  w.BeginObject();
  w.Key("type");
  w.String(c->TypeName());
  const CommandType* t = CommandRegistry::Global().Find(typeid(*c));
  if (t && t->writeFields) {
    w.Key("fields");
    t->writeFields(w, *c);
  }
  w.EndObject();
}

}  // namespace zv
