/*
 * Implements the steps a flowchart block is built from: waiting, messaging, starting and stopping
 * blocks, changing and testing variables, moving the camera. Each OnEnter does its work and then
 * hands control on, through Continue, ContinueAt or a continuation that runs later; Call in stop
 * mode is the exception, since it ends its own block. Wait, Call and MoveToView can stay pending,
 * so their OnStopExecuting withdraws whatever would otherwise resume a stopped block. If and Else
 * share no state: each finds its jump target by scanning the parent block's command list. Option
 * enums are read and printed through one set of name tables.
 */
#include "engine/flow/builtin_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <sstream>

#include "engine/core/log.h"
#include "engine/flow/camera_manager.h"
#include "engine/render/camera.h"
#include "engine/serial/document.h"

namespace zv::flow {

namespace {

// Uses the stream's default six significant digits, so 1.5 gives "1.5" and 1234567 gives
// "1.23457e+06". That is enough for summaries, but not for storing a value.
std::string Number(double d) {
  std::ostringstream s;
  s << d;
  return s.str();
}

// Strings are quoted so that a summary tells "1" from 1. Whatever is not a string, bool or number
// shows as null.
std::string ValueText(const json::Value& v) {
  if (v.IsString()) return "\"" + std::string(v.AsString()) + "\"";
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsNumber()) return Number(v.AsDouble());
  return "null";
}

// The index of the Else or End that closes the section opened just before `from`, at nesting
// depth 0; commands.size() when none does. With `stopAtElse` an Else at depth 0 also closes it.
int FindSectionEnd(const Block& b, int from, bool stopAtElse) {
  // Example: If(0) A(1) If(2) End(3) Else(4) B(5) End(6). From index 1 with `stopAtElse`, the
  // inner If raises the depth to 1 and its End brings it back to 0, so the Else at 4 is returned.
  // From index 5 without it, the result is 6.
  int depth = 0;
  for (int i = from; i < static_cast<int>(b.commands.size()); ++i) {
    const Command* c = b.commands[static_cast<size_t>(i)].get();
    // Empty slots in the command list are passed over, so an index returned below commands.size()
    // refers to a real command.
    if (!c) continue;
    if (depth == 0 && (c->NestingChange() < 0 || (stopAtElse && c->IsElse()))) return i;
    depth += c->NestingChange();
  }
  return static_cast<int>(b.commands.size());
}

// Needs only operator<, and returns -1, 0 or 1 for Holds to interpret.
template <class T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The position in each table is the enumerator's numeric value: ReadNamed casts the index to the
// enum and NameOf indexes with the enum. Keep the order the same as in the enum declarations, and
// add a name at the matching place with every new enumerator.
constexpr std::array<std::string_view, 2> kTargetNames = {"flowchart", "all"};
constexpr std::array<std::string_view, 3> kModeNames = {"stop", "wait", "continue"};
constexpr std::array<std::string_view, 6> kSetNames = {"=", "+=", "-=", "*=", "/=", "!"};
constexpr std::array<std::string_view, 6> kCompareNames = {"==", "!=", "<", ">", "<=", ">="};

// Finds the string in `names` and casts its index, so "wait" at index 1 becomes CallMode::Wait. On
// failure `out` keeps its old value and the error lists the accepted names.
template <class E, size_t N>
bool ReadNamed(const json::Value& v, E& out, ReadContext& ctx, const std::array<std::string_view, N>& names) {
  std::string list;
  for (std::string_view n : names) list += (list.empty() ? "\"" : ", \"") + std::string(n) + "\"";
  if (!v.IsString()) return ctx.Expected("one of " + list, v);
  auto it = std::find(names.begin(), names.end(), v.AsString());
  if (it == names.end()) return ctx.Fail("unknown option '" + std::string(v.AsString()) + "' (one of " + list + ")");
  out = static_cast<E>(it - names.begin());
  return true;
}

// Applies an operator to a three-way result: with cmp = -1, the operators "!=", "<" and "<=" hold
// and the rest do not.
bool Holds(CompareOperator op, int cmp) {
  switch (op) {
    case CompareOperator::Equal: return cmp == 0;
    case CompareOperator::NotEqual: return cmp != 0;
    case CompareOperator::Less: return cmp < 0;
    case CompareOperator::Greater: return cmp > 0;
    case CompareOperator::LessOrEqual: return cmp <= 0;
    case CompareOperator::GreaterOrEqual: return cmp >= 0;
  }
  return false;
}

}  // namespace

std::string_view NameOf(MessageTarget v) { return kTargetNames[static_cast<size_t>(v)]; }
std::string_view NameOf(CallMode v) { return kModeNames[static_cast<size_t>(v)]; }
std::string_view NameOf(SetOperator v) { return kSetNames[static_cast<size_t>(v)]; }
std::string_view NameOf(CompareOperator v) { return kCompareNames[static_cast<size_t>(v)]; }

// ---------------------------------------------------------------- Wait

void Wait::OnEnter() {
  wait_ = WaitThen(duration, Continuation());
  // Without a valid handle there is no wait to rely on for the continuation, so the block moves on
  // right away.
  if (!wait_.IsValid()) Continue();
}

// Cancels the pending wait, so a block that was stopped is not resumed when the time runs out.
void Wait::OnStopExecuting() {
  if (Flowchart* f = GetFlowchart()) f->StopRoutine(wait_);
  wait_ = {};
}

std::string Wait::GetSummary() const { return Number(duration) + " seconds"; }

// ---------------------------------------------------------------- SendMessage

void SendMessage::OnEnter() {
  // An empty message sends nothing, but the block still goes on.
  if (!message.empty()) {
    if (target == MessageTarget::All) {
      Flowchart::BroadcastFlowchartMessage(message);
    } else if (Flowchart* f = GetFlowchart()) {
      f->SendFlowchartMessage(message);
    }
  }
  Continue();
}

std::string SendMessage::GetSummary() const {
  if (message.empty()) return "Error: No message specified";
  return message + (target == MessageTarget::All ? " to all flowcharts" : "");
}

// ---------------------------------------------------------------- Call

void Call::Unsubscribe() {
  // `waitingOn_` is a plain pointer to a block of the other flowchart, so it is used only while
  // `waitingOwner_` still refers to that flowchart. The fields are cleared either way, which makes
  // a second call harmless.
  if (waitingOn_ && waitingOwner_) waitingOn_->onEnded.Remove(listener_);
  waitingOn_ = nullptr;
  waitingOwner_.reset();
  listener_ = 0;
}

void Call::OnEnter() {
  Flowchart* f = flowchart ? flowchart.get() : GetFlowchart();
  Block* target = f ? f->FindBlock(block) : nullptr;
  if (!target) {
    // An empty block name is passed over silently here, as GetSummary already reports it; only a
    // name that matches nothing is logged. In both cases the calling block continues.
    if (!block.empty()) Log::Warning("Call: no block named '" + block + "'");
    return Continue();
  }
  if (mode == CallMode::Stop) {
    // Ends this block first, so a block may call itself to start over.
    if (Block* own = ParentBlock(); own && GetFlowchart()) GetFlowchart()->StopBlock(*own);
    f->ExecuteBlock(*target);
    // No Continue here: this mode ends the calling block instead of advancing it.
    return;
  }
  // A block that waited for its own end could never get there, so a call to the own block skips
  // the waiting and is handled as in "continue" mode.
  if (mode == CallMode::Wait && target != ParentBlock()) {
    if (f->ExecuteBlock(*target)) {
      // The target may run to its end inside ExecuteBlock. Its onEnded would then have nothing
      // left to report, so the listener is added only while the block is still executing;
      // otherwise control drops to the Continue below.
      if (target->IsExecuting()) {
        waitingOn_ = target;
        waitingOwner_ = Ref<Flowchart>(f);
        listener_ = target->onEnded.Add([this, next = Continuation()](Block&, bool) {
          Unsubscribe();
          next();
        });
        return;
      }
    }
    return Continue();
  }
  f->ExecuteBlock(*target);
  Continue();
}

// Drops the listener, so the called block's end no longer resumes a caller that was stopped
// meanwhile. The called block itself keeps running.
void Call::OnStopExecuting() { Unsubscribe(); }

std::string Call::GetSummary() const {
  if (block.empty()) return "Error: No block selected";
  return block + " (" + std::string(NameOf(mode)) + ")";
}

// ---------------------------------------------------------------- StopBlock

void StopBlock::OnEnter() {
  Flowchart* f = flowchart ? flowchart.get() : GetFlowchart();
  if (f && !block.empty()) f->StopBlock(block);
  Continue();  // a no-op when the stopped block was our own
}

std::string StopBlock::GetSummary() const { return block.empty() ? "Error: No block selected" : block; }

// ---------------------------------------------------------------- StopFlowchart

void StopFlowchart::OnEnter() {
  Flowchart* own = GetFlowchart();
  for (const Ref<Flowchart>& r : flowcharts) {
    // The own flowchart is skipped even when it is listed; only `stopParentFlowchart` stops it. It
    // comes last, after the listed ones have been dealt with.
    if (Flowchart* f = r.get(); f && f != own) {
      f->StopAllBlocks();
      f->StopAllFlowchartRoutines();
    }
  }
  if (stopParentFlowchart && own) {
    own->StopAllBlocks();
    own->StopAllFlowchartRoutines();
  }
  Continue();
}

std::string StopFlowchart::GetSummary() const {
  if (!stopParentFlowchart && flowcharts.empty()) return "Error: No flowchart selected";
  return stopParentFlowchart ? "This flowchart" : "Listed flowcharts";
}

// ---------------------------------------------------------------- SetVariable

void SetVariable::OnEnter() {
  Flowchart* f = GetFlowchart();
  if (!f || key.empty()) return Continue();
  Variable* v = f->FindVariable(key);
  const std::string opName(NameOf(op));
  auto warn = [&](const std::string& why) {
    Log::Warning("SetVariable '" + key + "' (" + opName + "): " + why + "; the variable is unchanged");
  };
  // Only "=" can create a variable, because the other operators need a current value. A set
  // `objectValue` wins over `value`, and a null `value` creates an Object variable holding null.
  if (!v) {
    if (op != SetOperator::Assign) {
      warn("no such variable");
    } else if (objectValue || value.IsNull()) {
      f->SetVariable(key, objectValue);
    } else if (value.IsBool()) {
      f->SetVariable(key, value.AsBool());
    } else if (value.IsInt()) {
      f->SetVariable(key, static_cast<int>(value.AsInt()));
    } else if (value.IsDouble()) {
      f->SetVariable(key, static_cast<float>(value.AsDouble()));
    } else if (value.IsString()) {
      f->SetVariable(key, std::string(value.AsString()));
    } else {
      warn("the value is not a bool, number or string");
    }
    return Continue();
  }
  // The existing variable's type decides what is accepted. A mismatch logs a warning and leaves
  // the value as it was, and the block continues in every case.
  switch (v->type()) {
    case VariableType::Boolean:
      if (op == SetOperator::Toggle) v->value = !std::get<bool>(v->value);
      else if (op == SetOperator::Assign && value.IsBool()) v->value = value.AsBool();
      else warn("a Boolean takes \"=\" with a bool, or \"!\"");
      break;
    case VariableType::Integer:
    case VariableType::Float: {
      if (!value.IsNumber() || op == SetOperator::Toggle) {
        warn("a number takes an arithmetic operator and a number");
        break;
      }
      bool isInt = v->type() == VariableType::Integer;
      // The arithmetic is done in double, which holds every 32-bit int exactly, so an Integer
      // result can be checked for range before it is converted back.
      double cur = isInt ? std::get<int>(v->value) : std::get<float>(v->value);
      double x = value.AsDouble();
      double r = x;
      switch (op) {
        case SetOperator::Add: r = cur + x; break;
        case SetOperator::Subtract: r = cur - x; break;
        case SetOperator::Multiply: r = cur * x; break;
        // NaN marks a division by zero for the check below, so that no result is stored.
        case SetOperator::Divide: r = x != 0 ? cur / x : std::nan(""); break;
        // Assign lands here and keeps r = x; Toggle was turned away above.
        default: break;
      }
      if (std::isnan(r)) {
        warn("division by zero");
      } else if (isInt && !(r >= -2147483648.0 && r <= 2147483647.0)) {
        warn("the result is out of the Integer range");
      } else if (isInt) {
        // Fractions are cut toward zero: 7 /= 2 gives 3.5 and stores 3, while -7 /= 2 stores -3.
        v->value = static_cast<int>(std::trunc(r));
      } else {
        v->value = static_cast<float>(r);
      }
      break;
    }
    case VariableType::String:
      if (!value.IsString()) warn("a String needs a string value");
      else if (op == SetOperator::Assign) v->value = std::string(value.AsString());
      else if (op == SetOperator::Add) std::get<std::string>(v->value) += value.AsString();
      else warn("a String takes \"=\" or \"+=\"");
      break;
    case VariableType::Object:
      if (op == SetOperator::Assign) v->value = objectValue;
      else warn("an Object takes \"=\"");
      break;
  }
  Continue();
}

std::string SetVariable::GetSummary() const {
  if (key.empty()) return "Error: No variable selected";
  if (op == SetOperator::Toggle) return "!" + key;
  return key + " " + std::string(NameOf(op)) + " " + (objectValue ? objectValue->name() : ValueText(value));
}

// ---------------------------------------------------------------- If / Else / End

bool If::Evaluate(const Flowchart& f) const {
  const Variable* v = f.FindVariable(key);
  auto fail = [&](const std::string& why) {
    Log::Warning("If '" + key + "' " + std::string(NameOf(op)) + ": " + why + "; taken as false");
    return false;
  };
  if (!v) return fail("no such variable");
  const bool equality = op == CompareOperator::Equal || op == CompareOperator::NotEqual;
  switch (v->type()) {
    case VariableType::Boolean:
      if (!value.IsBool() || !equality) return fail("a Boolean compares with \"==\" or \"!=\" and a bool");
      return Holds(op, Compare(std::get<bool>(v->value), value.AsBool()));
    case VariableType::Integer:
      if (!value.IsNumber()) return fail("a number compares with a number");
      // Both sides are compared as doubles, so an Integer 2 is less than 2.5 instead of equal to a
      // truncated 2.
      return Holds(op, Compare(static_cast<double>(std::get<int>(v->value)), value.AsDouble()));
    case VariableType::Float:
      if (!value.IsNumber()) return fail("a number compares with a number");
      return Holds(op, Compare(static_cast<double>(std::get<float>(v->value)), value.AsDouble()));
    case VariableType::String:
      if (!value.IsString()) return fail("a String compares with a string");
      return Holds(op, Compare(std::string_view(std::get<std::string>(v->value)), value.AsString()));
    case VariableType::Object:
      if (!equality) return fail("an Object compares with \"==\" or \"!=\"");
      // Compares identity, not content. Only "==" and "!=" get this far, so 1 merely means
      // different and implies no order.
      return Holds(op, std::get<Ref<Object>>(v->value).get() == objectValue.get() ? 0 : 1);
  }
  return false;
}

void If::OnEnter() {
  Flowchart* f = GetFlowchart();
  Block* b = ParentBlock();
  if (!f || !b) return Continue();
  if (Evaluate(*f)) return Continue();
  int end = FindSectionEnd(*b, CommandIndex() + 1, true);
  // With no Else or End the index equals commands.size(), so the bound has to be checked before
  // the element is read.
  bool atElse = end < static_cast<int>(b->commands.size()) && b->commands[static_cast<size_t>(end)]->IsElse();
  // Into the Else branch, or onto the End (which continues).
  ContinueAt(atElse ? end + 1 : end);
}

std::string If::GetSummary() const {
  if (key.empty()) return "Error: No variable selected";
  return key + " " + std::string(NameOf(op)) + " " + (objectValue ? objectValue->name() : ValueText(value));
}

void Else::OnEnter() {
  Block* b = ParentBlock();
  if (!b) return Continue();
  // Reached from the true branch: skip the false one.
  ContinueAt(FindSectionEnd(*b, CommandIndex() + 1, false));
}

// ---------------------------------------------------------------- SetActive

void SetActive::OnEnter() {
  if (Object* o = target.get()) o->SetActive(activeState);
  Continue();  // a no-op when that deactivated our own flowchart
}

std::string SetActive::GetSummary() const {
  if (!target) return "Error: No target object selected";
  return target->name() + " = " + (activeState ? "true" : "false");
}

// ---------------------------------------------------------------- DebugLog

void DebugLog::OnEnter() {
  Log::Info((GetFlowchart() ? GetFlowchart()->name() : std::string("Flowchart")) + ": " + text);
  Continue();
}

// ---------------------------------------------------------------- MoveToView

void MoveToView::OnEnter() {
  Camera* cam = camera ? camera.get() : Camera::main();
  View* v = view.get();
  if (!cam || !v) {
    Log::Warning(std::string("MoveToView: no ") + (cam ? "view" : "camera"));
    return Continue();
  }
  // Set before the pan starts, because a zero duration runs the continuation before PanToView
  // returns. It also keeps the camera chosen now, so a later change of the main camera does not
  // affect which one OnStopExecuting stops.
  moving_ = Ref<Camera>(cam);
  CameraManager& cm = GetFlowchart()->engine().Service<CameraManager>();
  // Without waiting, no callback is passed on: the pan goes on by itself while the block
  // continues.
  if (!waitUntilFinished) {
    cm.PanToView(*cam, *v, duration, ease);
    return Continue();
  }
  // The camera may outlive this flowchart, and the block may be run again before a late arrival.
  cm.PanToView(*cam, *v, duration, ease, Continuation());
}

void MoveToView::OnStopExecuting() {
  CameraManager* cm = GetFlowchart()->engine().FindService<CameraManager>();
  // Stopping the pan also discards its arrival callback. A pan that was not waited for is left to
  // finish, even when the block is stopped.
  if (Camera* cam = moving_.get(); cam && cm && waitUntilFinished) cm->Stop(*cam);
  moving_.reset();
}

std::string MoveToView::GetSummary() const {
  if (!view) return "Error: No view selected";
  return "Pan to " + view->name() + " in " + Number(duration) + " s";
}

// ---------------------------------------------------------------- registration

void RegisterBuiltinCommands() {
  // std::call_once lets this be called repeatedly and from several threads; callers arriving
  // during the first run wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    auto& r = CommandRegistry::Global();
    r.Register<Wait>("Wait");
    r.Register<SendMessage>("SendMessage");
    r.Register<Call>("Call");
    r.Register<StopBlock>("StopBlock");
    r.Register<StopFlowchart>("StopFlowchart");
    r.Register<SetVariable>("SetVariable");
    r.Register<If>("If");
    r.Register<Else>("Else");
    r.Register<End>("End");
    r.Register<SetActive>("SetActive");
    r.Register<DebugLog>("DebugLog");
    r.Register<MoveToView>("MoveToView");
  });
}

}  // namespace zv::flow

namespace zv {

// The four readers are defined here because ReadNamed and the name tables are local to this source
// file.
bool JsonCodec<flow::MessageTarget>::Read(const json::Value& v, flow::MessageTarget& out, ReadContext& ctx) {
  return flow::ReadNamed(v, out, ctx, flow::kTargetNames);
}
bool JsonCodec<flow::CallMode>::Read(const json::Value& v, flow::CallMode& out, ReadContext& ctx) {
  return flow::ReadNamed(v, out, ctx, flow::kModeNames);
}
bool JsonCodec<flow::SetOperator>::Read(const json::Value& v, flow::SetOperator& out, ReadContext& ctx) {
  return flow::ReadNamed(v, out, ctx, flow::kSetNames);
}
bool JsonCodec<flow::CompareOperator>::Read(const json::Value& v, flow::CompareOperator& out, ReadContext& ctx) {
  return flow::ReadNamed(v, out, ctx, flow::kCompareNames);
}

}  // namespace zv
