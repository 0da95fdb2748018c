#include "engine/flow/builtin_commands.h"

#include <cmath>
#include <mutex>
#include <sstream>

#include "engine/core/log.h"
#include "engine/flow/camera_manager.h"
#include "engine/render/camera.h"
#include "engine/serial/document.h"

namespace zv::flow {

namespace {

std::string Number(double d) {
  std::ostringstream s;
  s << d;
  return s.str();
}

std::string ValueText(const json::Value& v) {
  if (v.IsString()) return "\"" + std::string(v.AsString()) + "\"";
  if (v.IsBool()) return v.AsBool() ? "true" : "false";
  if (v.IsNumber()) return Number(v.AsDouble());
  return "null";
}

// The index of the Else or End that closes the section opened just before `from`, at nesting
// depth 0; commands.size() when none does. With `stopAtElse` an Else at depth 0 also closes it.
int FindSectionEnd(const Block& b, int from, bool stopAtElse) {
  int depth = 0;
  for (int i = from; i < static_cast<int>(b.commands.size()); ++i) {
    const Command* c = b.commands[static_cast<size_t>(i)].get();
    if (!c) continue;
    if (depth == 0 && (c->NestingChange() < 0 || (stopAtElse && c->IsElse()))) return i;
    depth += c->NestingChange();
  }
  return static_cast<int>(b.commands.size());
}

template <class T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -2 when the operator is unknown.
int OpResult(std::string_view op, int cmp) {
  if (op == "==") return cmp == 0;
  if (op == "!=") return cmp != 0;
  if (op == "<") return cmp < 0;
  if (op == ">") return cmp > 0;
  if (op == "<=") return cmp <= 0;
  if (op == ">=") return cmp >= 0;
  return -2;
}

}  // namespace

// ---------------------------------------------------------------- Wait

void Wait::OnEnter() {
  wait_ = WaitThen(duration, [this] { Continue(); });
  if (!wait_.IsValid()) Continue();
}

void Wait::OnStopExecuting() {
  if (Flowchart* f = GetFlowchart()) f->StopRoutine(wait_);
  wait_ = {};
}

std::string Wait::GetSummary() const { return Number(duration) + " seconds"; }

// ---------------------------------------------------------------- SendMessage

void SendMessage::OnEnter() {
  if (!message.empty()) {
    if (target == "all") {
      Flowchart::BroadcastFlowchartMessage(message);
    } else if (Flowchart* f = GetFlowchart()) {
      f->SendFlowchartMessage(message);
    }
  }
  Continue();
}

std::string SendMessage::GetSummary() const {
  if (message.empty()) return "Error: No message specified";
  if (target != "all" && target != "flowchart") return "Error: target is \"flowchart\" or \"all\"";
  return message + (target == "all" ? " to all flowcharts" : "");
}

// ---------------------------------------------------------------- Call

void Call::Unsubscribe() {
  if (waitingOn_ && waitingOwner_) waitingOn_->onEnded.Remove(listener_);
  waitingOn_ = nullptr;
  waitingOwner_.reset();
  listener_ = 0;
}

void Call::OnEnter() {
  Flowchart* f = flowchart ? flowchart.get() : GetFlowchart();
  Block* target = f ? f->FindBlock(block) : nullptr;
  if (!target) {
    if (!block.empty()) Log::Warning("Call: no block named '" + block + "'");
    return Continue();
  }
  if (mode == "stop") {
    // Ends this block first, so a block may call itself to start over.
    if (Block* own = ParentBlock(); own && GetFlowchart()) GetFlowchart()->StopBlock(own->name);
    f->ExecuteBlock(*target);
    return;
  }
  if (mode == "wait" && target != ParentBlock()) {
    if (f->ExecuteBlock(*target)) {
      if (target->IsExecuting()) {
        waitingOn_ = target;
        waitingOwner_ = Ref<Flowchart>(f);
        listener_ = target->onEnded.Add([this](Block&, bool) {
          Unsubscribe();
          Continue();
        });
        return;
      }
    }
    return Continue();
  }
  f->ExecuteBlock(*target);
  Continue();
}

void Call::OnStopExecuting() { Unsubscribe(); }

std::string Call::GetSummary() const {
  if (block.empty()) return "Error: No block selected";
  if (mode != "stop" && mode != "wait" && mode != "continue") return "Error: mode is \"stop\", \"wait\" or \"continue\"";
  return block;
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
  auto warn = [&](const std::string& why) {
    Log::Warning("SetVariable '" + key + "' (" + op + "): " + why + "; the variable is unchanged");
  };
  if (!v) {
    if (op != "=") {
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
  switch (v->type()) {
    case VariableType::Boolean:
      if (op == "!") v->value = !std::get<bool>(v->value);
      else if (op == "=" && value.IsBool()) v->value = value.AsBool();
      else warn("a Boolean takes \"=\" with a bool, or \"!\"");
      break;
    case VariableType::Integer:
    case VariableType::Float: {
      if (!value.IsNumber()) {
        warn("a number needs a number value");
        break;
      }
      bool isInt = v->type() == VariableType::Integer;
      double cur = isInt ? std::get<int>(v->value) : std::get<float>(v->value);
      double x = value.AsDouble();
      double r;
      if (op == "=") r = x;
      else if (op == "+=") r = cur + x;
      else if (op == "-=") r = cur - x;
      else if (op == "*=") r = cur * x;
      else if (op == "/=" && x != 0) r = cur / x;
      else {
        warn(op == "/=" ? "division by zero" : "unknown operator");
        break;
      }
      if (isInt) {
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
          warn("the result is out of the Integer range");
          break;
        }
        v->value = static_cast<int>(std::trunc(r));
      } else {
        v->value = static_cast<float>(r);
      }
      break;
    }
    case VariableType::String:
      if (!value.IsString()) warn("a String needs a string value");
      else if (op == "=") v->value = std::string(value.AsString());
      else if (op == "+=") std::get<std::string>(v->value) += value.AsString();
      else warn("a String takes \"=\" or \"+=\"");
      break;
    case VariableType::Object:
      if (op == "=") v->value = objectValue;
      else warn("an Object takes \"=\"");
      break;
  }
  Continue();
}

std::string SetVariable::GetSummary() const {
  if (key.empty()) return "Error: No variable selected";
  if (op == "!") return "!" + key;
  return key + " " + op + " " + (objectValue ? objectValue->name() : ValueText(value));
}

// ---------------------------------------------------------------- If / Else / End

bool If::Evaluate(const Flowchart& f) const {
  const Variable* v = f.FindVariable(key);
  auto fail = [&](const std::string& why) {
    Log::Warning("If '" + key + "' " + op + ": " + why + "; taken as false");
    return false;
  };
  if (!v) return fail("no such variable");
  int r = -2;
  switch (v->type()) {
    case VariableType::Boolean:
      if (!value.IsBool()) return fail("a Boolean compares with a bool");
      if (op != "==" && op != "!=") return fail("a Boolean compares with \"==\" or \"!=\"");
      r = OpResult(op, Compare(std::get<bool>(v->value), value.AsBool()));
      break;
    case VariableType::Integer:
      if (!value.IsNumber()) return fail("a number compares with a number");
      r = OpResult(op, Compare(static_cast<double>(std::get<int>(v->value)), value.AsDouble()));
      break;
    case VariableType::Float:
      if (!value.IsNumber()) return fail("a number compares with a number");
      r = OpResult(op, Compare(static_cast<double>(std::get<float>(v->value)), value.AsDouble()));
      break;
    case VariableType::String:
      if (!value.IsString()) return fail("a String compares with a string");
      r = OpResult(op, Compare(std::string_view(std::get<std::string>(v->value)), value.AsString()));
      break;
    case VariableType::Object: {
      if (op != "==" && op != "!=") return fail("an Object compares with \"==\" or \"!=\"");
      const Object* cur = std::get<Ref<Object>>(v->value).get();
      r = OpResult(op, cur == objectValue.get() ? 0 : 1);
      break;
    }
  }
  if (r == -2) return fail("unknown operator");
  return r == 1;
}

void If::OnEnter() {
  Flowchart* f = GetFlowchart();
  Block* b = ParentBlock();
  if (!f || !b) return Continue();
  if (Evaluate(*f)) return Continue();
  int end = FindSectionEnd(*b, CommandIndex() + 1, true);
  // Past an Else into its branch; onto an End, which continues.
  ContinueAt(end < static_cast<int>(b->commands.size()) && b->commands[static_cast<size_t>(end)]->IsElse() ? end + 1
                                                                                                          : end);
}

std::string If::GetSummary() const {
  if (key.empty()) return "Error: No variable selected";
  return key + " " + op + " " + (objectValue ? objectValue->name() : ValueText(value));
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

// ---------------------------------------------------------------- MoveToView

void MoveToView::OnEnter() {
  Camera* cam = camera ? camera.get() : Camera::main();
  View* v = view.get();
  if (!cam || !v) {
    Log::Warning(std::string("MoveToView: no ") + (cam ? "view" : "camera"));
    return Continue();
  }
  moving_ = Ref<Camera>(cam);
  CameraManager& cm = GetFlowchart()->engine().Service<CameraManager>();
  if (!waitUntilFinished) {
    cm.PanToView(*cam, *v, duration, ease);
    return Continue();
  }
  // The camera may outlive this flowchart; its callback must not reach a destroyed command.
  cm.PanToView(*cam, *v, duration, ease, [this, f = Ref<Flowchart>(GetFlowchart())] {
    if (f) Continue();
  });
}

void MoveToView::OnStopExecuting() {
  if (Camera* cam = moving_.get(); cam && waitUntilFinished) GetFlowchart()->engine().Service<CameraManager>().Stop(*cam);
  moving_.reset();
}

std::string MoveToView::GetSummary() const {
  if (!view) return "Error: No view selected";
  return "Pan to " + view->name() + " in " + Number(duration) + " s";
}

// ---------------------------------------------------------------- registration

void RegisterBuiltinCommands() {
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
    r.Register<MoveToView>("MoveToView");
  });
}

}  // namespace zv::flow
